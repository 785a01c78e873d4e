// A TCP proxy on 127.0.0.1 that holds every byte back for a fixed time in each direction, so
// that loopback behaves like a link with that much latency and unlimited bandwidth (the
// kernels we run on have no netem). Nothing else is changed, and a close travels with the
// same delay.
//
//   delay_proxy <target port> <delay in ms per direction>
//
// Prints "delay_proxy listening on 127.0.0.1:<port>" and serves until killed.
//
// One thread serves every connection (epoll, non-blocking sockets): the proxy stands for a
// wire, and a wire takes no CPU from the client and server it sits between. A thread per
// direction and end, as a first version had, ate a core of the two this machine has once a
// download kept some thirty connections busy, and the benchmark measured the proxy. Every
// piece read is kept in one buffer of its own until its time has come; as the delay is the
// same for every piece, one queue in arrival order is also the order in which they fall due.
// Pieces are read straight into buffers that are used again once sent: fresh memory for each
// would cost the proxy a page fault per 4 KB, more than the copies through the kernel.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes held for one direction before its reading pauses: a link has a window too, and a peer
// that never reads must not fill the machine's memory.
constexpr size_t MaxHeld = size_t(32) << 20;
constexpr size_t ReadSize = 256 * 1024;

using Buffer = std::unique_ptr<char[]>;

struct Piece {
    Clock::time_point Due;
    Buffer Bytes; // none: the reading side closed
    size_t Size = 0;
    size_t Sent = 0;
};

// One direction of a connection: bytes read from one socket, written to the other after the delay.
struct Direction {
    int From = -1;
    int To = -1;
    std::deque<Piece> Held;
    size_t HeldBytes = 0;
    bool ReadEnded = false;  // the close is among the pieces held
    bool WriteEnded = false; // the close was delivered
    bool Blocked = false;    // the target's buffer is full: waits for it to drain
};

struct Pair;

// What an epoll event points to: one socket of a pair (side 0 the client's, 1 the server's),
// or the listener (Owner null).
struct Endpoint {
    Pair* Owner = nullptr;
    int Side = 0;
};

struct Pair {
    Direction Up;   // client to server
    Direction Down; // server to client
    Endpoint Ends[2];
    // What epoll watches on each socket; 0: it is not in the set.
    uint32_t Watched[2] = {0, 0};
    bool Closed = false;

    Direction& ReadingAt(int ASide) { return ASide == 0 ? Up : Down; }
    Direction& WritingAt(int ASide) { return ASide == 0 ? Down : Up; }
    int Socket(int ASide) const { return ASide == 0 ? Up.From : Down.From; }
};

struct Due {
    Clock::time_point When;
    Pair* Owner;
    bool Upward;
};

class Proxy {
public:
    Proxy(int AListener, int ATargetPort, Clock::duration ADelay)
        : FListener(AListener), FTargetPort(ATargetPort), FDelay(ADelay), FPoll(::epoll_create1(EPOLL_CLOEXEC))
    {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &FListenerEndpoint;
        ::epoll_ctl(FPoll, EPOLL_CTL_ADD, FListener, &event);
    }

    [[noreturn]] void Run()
    {
        std::vector<epoll_event> events(256);
        for (;;) {
            int timeout = -1;
            if (!FDue.empty()) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(FDue.front().When - Clock::now());
                timeout = static_cast<int>(std::max<long long>(0, wait.count()));
            }
            const int count = ::epoll_wait(FPoll, events.data(), static_cast<int>(events.size()), timeout);
            for (int i = 0; i < count; ++i) {
                const Endpoint& endpoint = *static_cast<Endpoint*>(events[i].data.ptr);
                if (!endpoint.Owner) {
                    Accept();
                    continue;
                }
                Pair& pair = *endpoint.Owner;
                if (pair.Closed)
                    continue;
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                    Read(pair, pair.ReadingAt(endpoint.Side), endpoint.Side == 0);
                Direction& writing = pair.WritingAt(endpoint.Side);
                if (!pair.Closed && (events[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) && writing.Blocked) {
                    writing.Blocked = false;
                    Flush(pair, writing);
                }
                Settle(pair);
            }
            // Pieces fall due in the order they were read, whatever their direction.
            const Clock::time_point now = Clock::now();
            while (!FDue.empty() && FDue.front().When <= now) {
                const Due due = FDue.front();
                FDue.pop_front();
                if (due.Owner->Closed)
                    continue;
                Direction& direction = due.Upward ? due.Owner->Up : due.Owner->Down;
                if (!direction.Blocked)
                    Flush(*due.Owner, direction);
                Settle(*due.Owner);
            }
            // A closed pair goes once nothing points to it any more: no event of this round,
            // no piece still queued.
            while (!FClosed.empty() && (FDue.empty() || FClosed.front().second < FDue.front().When)) {
                FPairs.erase(FClosed.front().first);
                FClosed.pop_front();
            }
        }
    }

private:
    void Accept()
    {
        for (;;) {
            const int client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            const int server = Connect();
            if (server < 0) {
                ::close(client);
                continue;
            }
            auto pair = std::make_unique<Pair>();
            pair->Up.From = pair->Down.To = client;
            pair->Up.To = pair->Down.From = server;
            for (int side = 0; side < 2; ++side) {
                const int fd = pair->Socket(side);
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                pair->Ends[side] = {pair.get(), side};
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.ptr = &pair->Ends[side];
                ::epoll_ctl(FPoll, EPOLL_CTL_ADD, fd, &event);
                pair->Watched[side] = EPOLLIN;
            }
            Pair* key = pair.get();
            FPairs.emplace(key, std::move(pair));
        }
    }

    Buffer TakeBuffer()
    {
        if (FFree.empty())
            return std::make_unique_for_overwrite<char[]>(ReadSize);
        Buffer buffer = std::move(FFree.back());
        FFree.pop_back();
        return buffer;
    }

    int Connect() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(FTargetPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void Read(Pair& APair, Direction& ADirection, bool AUpward)
    {
        while (!ADirection.ReadEnded && ADirection.HeldBytes < MaxHeld) {
            if (!FSpare)
                FSpare = TakeBuffer();
            const ssize_t got = ::recv(ADirection.From, FSpare.get(), ReadSize, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            const Clock::time_point due = Clock::now() + FDelay;
            Piece piece{due, nullptr, 0, 0};
            if (got > 0) {
                piece.Bytes = std::move(FSpare);
                piece.Size = static_cast<size_t>(got);
            } else {
                ADirection.ReadEnded = true; // a reset ends the stream as a close does
            }
            ADirection.HeldBytes += piece.Size;
            ADirection.Held.push_back(std::move(piece));
            FDue.push_back({due, &APair, AUpward});
        }
    }

    // Sends what has fallen due, until the target's buffer is full.
    void Flush(Pair& APair, Direction& ADirection)
    {
        const Clock::time_point now = Clock::now();
        while (!ADirection.Held.empty() && ADirection.Held.front().Due <= now) {
            Piece& piece = ADirection.Held.front();
            if (!piece.Bytes) {
                ::shutdown(ADirection.To, SHUT_WR);
                ADirection.WriteEnded = true;
                ADirection.Held.clear();
                ADirection.HeldBytes = 0;
                return;
            }
            const ssize_t put = ::send(ADirection.To, piece.Bytes.get() + piece.Sent, piece.Size - piece.Sent, MSG_NOSIGNAL);
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                ADirection.Blocked = true;
                return;
            }
            if (put <= 0) {
                // The target is gone: so is the connection, both ways.
                APair.Closed = true;
                return;
            }
            piece.Sent += static_cast<size_t>(put);
            if (piece.Sent == piece.Size) {
                ADirection.HeldBytes -= piece.Size;
                FFree.push_back(std::move(piece.Bytes));
                ADirection.Held.pop_front();
            }
        }
    }

    // Brings what epoll watches in line with the pair's state; closes a pair that is done.
    void Settle(Pair& APair)
    {
        if (APair.Up.WriteEnded && APair.Down.WriteEnded)
            APair.Closed = true;
        if (APair.Closed) {
            if (APair.Up.From >= 0) {
                ::close(APair.Up.From);
                ::close(APair.Down.From);
                APair.Up.From = APair.Down.From = -1;
                APair.Up.Held.clear();
                APair.Down.Held.clear();
                FClosed.emplace_back(&APair, Clock::now() + FDelay);
            }
            return;
        }
        for (int side = 0; side < 2; ++side) {
            const Direction& reading = APair.ReadingAt(side);
            uint32_t wanted = 0;
            if (!reading.ReadEnded && reading.HeldBytes < MaxHeld)
                wanted |= EPOLLIN;
            if (APair.WritingAt(side).Blocked)
                wanted |= EPOLLOUT;
            if (wanted == APair.Watched[side])
                continue;
            // A socket with nothing to watch leaves the set: a reset one would otherwise report
            // its error on every round.
            epoll_event event{};
            event.events = wanted;
            event.data.ptr = &APair.Ends[side];
            const int operation = wanted == 0 ? EPOLL_CTL_DEL : APair.Watched[side] == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
            ::epoll_ctl(FPoll, operation, APair.Socket(side), &event);
            APair.Watched[side] = wanted;
        }
    }

    int FListener;
    int FTargetPort;
    Clock::duration FDelay;
    int FPoll;
    Endpoint FListenerEndpoint;
    // Buffers of ReadSize bytes: the one the next read goes to, and those sent and free.
    Buffer FSpare;
    std::vector<Buffer> FFree;
    std::deque<Due> FDue;
    std::unordered_map<Pair*, std::unique_ptr<Pair>> FPairs;
    // Closed pairs with the time after which no queued piece can name them.
    std::deque<std::pair<Pair*, Clock::time_point>> FClosed;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: delay_proxy <target port> <delay in ms per direction>\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int targetPort = std::atoi(argv[1]);
    const auto delay = std::chrono::milliseconds(std::atoi(argv[2]));
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
    std::printf("delay_proxy listening on 127.0.0.1:%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    Proxy(listener, targetPort, delay).Run();
}
