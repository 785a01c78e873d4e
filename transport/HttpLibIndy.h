#pragma once
// The default HTTP back-end ("INDY"), over libcurl: a pool of easy handles, each keeping its
// connections alive between requests. Concurrent requests each take their own handle; the
// pool's lock is held only while a handle is chosen or added. HTTP 4xx and 5xx raise
// EHttpProtocolError; 3xx come back as responses. HTTPS verifies the server's certificate
// against the system's trust store. Every connection has TCP keep-alive; a transfer silent past
// the request's stall limit, or met by a termination request, ends as a socket error of the
// no-connection class; a reply body over the request's limit is refused (TransportLimits).

#include "transport/IfxHttpLib.h"

IfxHttpLibPtr CreateIndyHttpLib();

namespace HttpLibIndy {

// For tests: the number of pooled handles and, per handle, how many requests it has run.
struct TPoolStats {
    std::vector<int> RequestsPerConnection;
};
TPoolStats PoolStatsForTesting(const IfxHttpLib& ALib);

} // namespace HttpLibIndy
