/*
 * Finds the socket of one TCP connection by walking the process's open descriptors in
 * /proc/self/fd. Each descriptor's peer address, peer port and local port are compared with the
 * ones asked for, and the first match is shut down in both directions.
 */
#include "tools/appserver/ConnectionDrop.h"
#include "tools/appserver/SocketEndpoint.h"

#include <filesystem>
#include <system_error>

#include <sys/socket.h>

#include <cstdlib>

bool DropConnection(int ALocalPort, const std::string& ARemoteAddr, int ARemotePort)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        // Entries are named by descriptor number; getpeername or getsockname fails on a descriptor
        // that is not a connected socket, which skips it.
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_storage peer {}, local {};
        socklen_t peerLength = sizeof peer, localLength = sizeof local;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0
            || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
            continue;
        std::string peerHost, localHost;
        int peerPort = 0, localPort = 0;
        if (!SocketEndpoint(peer, peerHost, peerPort) || !SocketEndpoint(local, localHost, localPort))
            continue;
        if (peerPort == ARemotePort && localPort == ALocalPort && peerHost == ARemoteAddr) {
            shutdown(fd, SHUT_RDWR);
            return true;
        }
    }
    return false;
}
