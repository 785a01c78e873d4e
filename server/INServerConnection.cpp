#include "server/INServerConnection.h"

#include "common/ENError.h"

bool IsServerConnectionLost(const std::exception& E)
{
    const auto* error = dynamic_cast<const ENError*>(&E);
    return error && error->IsServerConnectionInvalid();
}
