#include "server/INServerConnection.h"

#include "common/ENError.h"
#include "platform/ComErrors.h"

bool IsServerConnectionLost(const std::exception& E)
{
    if (const auto* error = dynamic_cast<const ENError*>(&E))
        return error->IsServerConnectionInvalid();
    // The CORBA library reports a lost connection as an OLE error with the same code.
    if (const auto* error = dynamic_cast<const EOleSysError*>(&E))
        return error->ErrorCode() == E_ABORT;
    return false;
}
