/*
 * Turns an IPv4 or IPv6 socket address into numeric host text and a host-order port.
 */
#include "tools/appserver/SocketEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

bool SocketEndpoint(const sockaddr_storage& AAddress, std::string& AHost, int& APort)
{
    // Zeroed and sized for IPv6 text, which is also long enough for any IPv4 address.
    char text[INET6_ADDRSTRLEN] = {};
    if (AAddress.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&AAddress);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        // ntohs turns the port from network byte order into a plain number.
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
