#include "server/ServerTransport.h"

#include "common/Log.h"
#include "platform/Exceptions.h"
#include "transport/HTTPConnection.h"

namespace {

INServerConnectionPtr CreateCorbaTransport(const TMemIniFile*)
{
    // The CORBA transport is not part of this build yet; a client configured for it must learn
    // that at once rather than talk to nothing.
    const Exception error(QStringLiteral("The CORBA transport is not available in this build; set ServerMode=HTTP"));
    LogException(error);
    throw error;
}

} // namespace

INServerConnectionPtr CreateServerTransport(const QString& AMode, const TMemIniFile* AIniFile)
{
    if (AMode == u"HTTP")
        return CreateHTTPConnection(AIniFile);
    return CreateCorbaTransport(AIniFile);
}
