#pragma once
// An HTTP back-end: performs one exchange and tells which of its errors mean "no connection".
// Both back-ends accept calls from several threads at once.

#include "transport/HttpRequestParams.h"
#include "transport/IfxHttpResponse.h"

#include <exception>
#include <memory>

namespace HttpErrorClass {
// The server refused, reset or aborted the connection (a reset met while sending included), or
// it could not be reached at all; also a server silent past the stall limit and a request cut
// because the program is ending (TransportLimits).
constexpr int NoConnection = 901;
} // namespace HttpErrorClass

class IfxHttpLib {
public:
    virtual ~IfxHttpLib() = default;

    // Performs the exchange; raises on transport failures (and, per back-end, on some statuses).
    virtual IfxHttpResponsePtr DoRequest(const TfxHttpRequestParams& AParams) = 0;
    virtual bool SameError(const std::exception& E, int AErrCode) const = 0;
};

using IfxHttpLibPtr = std::shared_ptr<IfxHttpLib>;
