#include "server/ServerTransport.h"

#include "transport/CorbaIntf.h"
#include "transport/HTTPConnection.h"

INServerConnectionPtr CreateServerTransport(const QString& AMode, const TMemIniFile* AIniFile)
{
    if (AMode == u"HTTP")
        return CreateHTTPConnection(AIniFile);
    return CreateCorbaConnection(AIniFile);
}
