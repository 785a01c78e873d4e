/*
 * Registers CreateHTTPConnection under "HTTP" and CreateCorbaConnection under the empty mode name.
 */
#include "transport/ServerTransports.h"

#include "server/ServerTransport.h"
#include "transport/CorbaIntf.h"
#include "transport/HTTPConnection.h"

void RegisterServerTransports()
{
    RegisterServerTransport(QStringLiteral("HTTP"), &CreateHTTPConnection);
    RegisterServerTransport(QString(), &CreateCorbaConnection);
}
