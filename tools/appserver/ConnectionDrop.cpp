#include "tools/appserver/ConnectionDrop.h"

#include <filesystem>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace {

bool Endpoint(const sockaddr_storage& AAddress, std::string& AHost, int& APort)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (AAddress.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&AAddress);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        APort = ntohs(in->sin_port);
    } else if (AAddress.ss_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(&AAddress);
        inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        APort = ntohs(in->sin6_port);
    } else {
        return false;
    }
    AHost = text;
    return true;
}

} // namespace

bool DropConnection(int ALocalPort, const std::string& ARemoteAddr, int ARemotePort)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_storage peer {}, local {};
        socklen_t peerLength = sizeof peer, localLength = sizeof local;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0
            || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
            continue;
        std::string peerHost, localHost;
        int peerPort = 0, localPort = 0;
        if (!Endpoint(peer, peerHost, peerPort) || !Endpoint(local, localHost, localPort))
            continue;
        if (peerPort == ARemotePort && localPort == ALocalPort && peerHost == ARemoteAddr) {
            shutdown(fd, SHUT_RDWR);
            return true;
        }
    }
    return false;
}
