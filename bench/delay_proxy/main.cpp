// A TCP proxy on 127.0.0.1 that holds every byte back for a fixed time in each direction, so
// that loopback behaves like a link with that much latency and unlimited bandwidth (the
// kernels we run on have no netem). Each direction of a connection has a reader that stamps
// what it reads and a writer that sends it once its time has come; nothing else is changed,
// and a close travels with the same delay.
//
//   delay_proxy <target port> <delay in ms per direction>
//
// Prints "delay_proxy listening on 127.0.0.1:<port>" and serves until killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Piece {
    Clock::time_point Due;
    std::string Bytes; // empty: the reading side closed
};

// One direction: bytes read from one socket, written to the other after the delay.
class Direction {
public:
    Direction(int AFrom, int ATo, Clock::duration ADelay) : FFrom(AFrom), FTo(ATo), FDelay(ADelay) {}

    void Read()
    {
        std::string buffer(256 * 1024, '\0');
        for (;;) {
            const ssize_t got = ::recv(FFrom, buffer.data(), buffer.size(), 0);
            Piece piece{Clock::now() + FDelay, got > 0 ? buffer.substr(0, static_cast<size_t>(got)) : std::string()};
            {
                std::lock_guard<std::mutex> lock(FLock);
                FQueue.push_back(std::move(piece));
            }
            FReady.notify_one();
            if (got <= 0)
                return;
        }
    }

    void Write()
    {
        for (;;) {
            Piece piece;
            {
                std::unique_lock<std::mutex> lock(FLock);
                FReady.wait(lock, [this] { return !FQueue.empty(); });
                piece = std::move(FQueue.front());
                FQueue.pop_front();
            }
            std::this_thread::sleep_until(piece.Due);
            if (piece.Bytes.empty()) {
                ::shutdown(FTo, SHUT_WR);
                return;
            }
            size_t sent = 0;
            while (sent < piece.Bytes.size()) {
                const ssize_t put = ::send(FTo, piece.Bytes.data() + sent, piece.Bytes.size() - sent, MSG_NOSIGNAL);
                if (put <= 0) {
                    ::shutdown(FFrom, SHUT_RD);
                    return;
                }
                sent += static_cast<size_t>(put);
            }
        }
    }

private:
    int FFrom;
    int FTo;
    Clock::duration FDelay;
    std::mutex FLock;
    std::condition_variable FReady;
    std::deque<Piece> FQueue;
};

int Connect(int APort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(APort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void NoDelay(int AFd)
{
    const int on = 1;
    ::setsockopt(AFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void Serve(int AClient, int ATargetPort, Clock::duration ADelay)
{
    const int server = Connect(ATargetPort);
    if (server < 0) {
        ::close(AClient);
        return;
    }
    NoDelay(AClient);
    NoDelay(server);
    auto up = std::make_shared<Direction>(AClient, server, ADelay);
    auto down = std::make_shared<Direction>(server, AClient, ADelay);
    std::thread threads[] = {std::thread([up] { up->Read(); }), std::thread([up] { up->Write(); }),
        std::thread([down] { down->Read(); }), std::thread([down] { down->Write(); })};
    for (std::thread& thread : threads)
        thread.join();
    ::close(AClient);
    ::close(server);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: delay_proxy <target port> <delay in ms per direction>\n");
        return 2;
    }
    const int targetPort = std::atoi(argv[1]);
    const auto delay = std::chrono::milliseconds(std::atoi(argv[2]));
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 128) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("delay_proxy");
        return 1;
    }
    std::printf("delay_proxy listening on 127.0.0.1:%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        std::thread(Serve, client, targetPort, Clock::duration(delay)).detach();
    }
}
