/*
 * Turns on TCP keep-alive for a socket and sets its probe timing and its limit on unacknowledged
 * data, reporting failure at the first option the system refuses.
 */
#include "platform/SocketOptions.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

bool EnableTcpKeepAlive(int ASocket, int AIdleSeconds, int AIntervalSeconds, int AProbes, int AUnacknowledgedSeconds)
{
    const int on = 1;
    // TCP_USER_TIMEOUT takes milliseconds: 30 seconds becomes 30000.
    const unsigned int unacknowledged = unsigned(AUnacknowledgedSeconds) * 1000u;
    // The && chain stops at the first refused option, so the options after it are not attempted.
    return setsockopt(ASocket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0
        && setsockopt(ASocket, IPPROTO_TCP, TCP_KEEPIDLE, &AIdleSeconds, sizeof AIdleSeconds) == 0
        && setsockopt(ASocket, IPPROTO_TCP, TCP_KEEPINTVL, &AIntervalSeconds, sizeof AIntervalSeconds) == 0
        && setsockopt(ASocket, IPPROTO_TCP, TCP_KEEPCNT, &AProbes, sizeof AProbes) == 0
        && setsockopt(ASocket, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged) == 0;
}
