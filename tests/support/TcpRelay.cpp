/*
 * Relays loopback TCP traffic to a target port and keeps a copy of every byte. The constructor
 * listens on a kernel-chosen loopback port and starts an acceptor thread. That thread starts one
 * pump thread per client; each pump connects to the target and copies bytes both ways, appending
 * every chunk to FSeen under FLock. All loops poll in 50 ms steps and stop once FStop is set. The
 * destructor joins the acceptor before the pumps, so no pump is added while they are being joined.
 */
#include "support/TcpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

sockaddr_in Loopback(int APort)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(APort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

TcpRelay::TcpRelay(int ATargetPort)
    : FTargetPort(ATargetPort)
{
    FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel pick a free port; getsockname then reads the chosen one back into
    // address.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(FListener, 16) != 0
        || ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("relay: cannot listen");
    FPort = ntohs(address.sin_port);
    FAcceptor = std::thread([this] { Serve(); });
}

TcpRelay::~TcpRelay()
{
    FStop = true;
    FAcceptor.join();
    for (std::thread& pump : FPumps)
        pump.join();
    ::close(FListener);
}

QByteArray TcpRelay::Seen()
{
    std::lock_guard<std::mutex> lock(FLock);
    return FSeen;
}

void TcpRelay::Serve()
{
    while (!FStop) {
        pollfd waiting {FListener, POLLIN, 0};
        // The short timeout keeps the loop checking FStop, so the destructor's join does not wait
        // on a blocked accept.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int client = ::accept(FListener, nullptr, nullptr);
        if (client >= 0)
            FPumps.emplace_back([this, client] { Pump(client); });
    }
}

void TcpRelay::Pump(int AClient)
{
    const int target = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(FTargetPort);
    // When the target cannot be reached, the client is closed at once and sees its connection end.
    if (target < 0 || ::connect(target, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(AClient);
        if (target >= 0)
            ::close(target);
        return;
    }
    pollfd ends[2] = {{AClient, POLLIN, 0}, {target, POLLIN, 0}};
    char buffer[65536];
    while (!FStop) {
        if (::poll(ends, 2, 50) <= 0)
            continue;
        bool closed = false;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, whose 0 or -1 result ends this pump.
            if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                closed = true;
                break;
            }
            {
                std::lock_guard<std::mutex> lock(FLock);
                FSeen.append(buffer, got);
            }
            const int other = ends[1 - i].fd;
            // Loops because write may take only part of the chunk; e.g. 40000 read and 32768
            // written leaves 7232 for the next write.
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t n = ::write(other, buffer + sent, size_t(got - sent));
                if (n <= 0) {
                    closed = true;
                    break;
                }
                sent += n;
            }
        }
        if (closed)
            break;
    }
    ::close(AClient);
    ::close(target);
}
