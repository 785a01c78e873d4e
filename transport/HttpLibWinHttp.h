#pragma once
// The second HTTP back-end ("WINHTTP"), over cpp-httplib: a new client for every request,
// nothing shared between requests, every HTTP status returned as a response, redirects never
// followed by the library. Failures raise EOleSysError with the system HTTP service's codes
// (0x80070000 | number; the message ends with a carriage return, "Error code: " and the code);
// HTTPS verifies the server's certificate against the system's trust store. Every connection
// has TCP keep-alive; the library's time-outs are the request's stall limit, a termination
// request shuts the socket of a request in flight (TTerminationWatch); both end as errors of
// the no-connection class, and a reply body over the request's limit is refused.

#include "transport/IfxHttpLib.h"

IfxHttpLibPtr CreateWinHttpLib();

namespace HttpLibWinHttp {

// The service's error numbers this back-end reports (as 0x80070000 | number).
enum TErrorNumber : qint32 {
    errTimeout = 12002,
    errInternal = 12004,
    errOperationCancelled = 12017,
    errNameNotResolved = 12007,
    errCannotConnect = 12029,
    errConnectionError = 12030,
    errSecureFailure = 12175,
};

constexpr qint32 HResultFromError(qint32 ANumber)
{
    return qint32(0x80070000u | quint32(ANumber));
}

} // namespace HttpLibWinHttp
