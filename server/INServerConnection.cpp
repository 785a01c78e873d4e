#include "server/INServerConnection.h"

#include "common/ENError.h"
#include "platform/ComErrors.h"

bool IsServerConnectionLost(const std::exception& E)
{
    if (const auto* error = dynamic_cast<const ENError*>(&E))
        return error->IsServerConnectionInvalid();
    // The CORBA transport reports a lost connection as the OLE error its library returned.
    if (const auto* error = dynamic_cast<const EOleSysError*>(&E))
        return error->ErrorCode() == E_ABORT;
    return false;
}
