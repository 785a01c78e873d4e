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
// download kept some thirty connections busy, and the benchmark measured the proxy. As the delay
// is the same for every piece, one queue in arrival order is also the order in which they fall
// due.
//
// The bytes held wait in pipes, moved in from the socket and out to the other with splice(2):
// every byte copied into a buffer of our own and out of it again was CPU taken from the client
// and the server, while pages handed from a socket to a pipe and on to the other socket are not
// copied here. Pipes keep the bytes in order; the queue keeps only each piece's due time and
// size. A direction starts with one small pipe, which grows while it fills up, up to
// /proc/sys/fs/pipe-max-size: a pipe's size counts against its user's limit of pipe memory
// whether it is used or not, and most directions (the requests) hold little. A direction that
// holds more than its pipe takes (at 300 MB/s and 10 ms one holds some 3 MB) goes on in another
// pipe behind it. The piece that finds a pipe full is read into a buffer of our own, as are all
// pieces when no pipe is to be had, in the same queue: only a read tells a full pipe from an
// empty socket. Buffers and empty pipes are used again: fresh memory for each piece would cost
// a page fault per 4 KB.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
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
// What one splice asks for at most: more than a pipe of the largest size is likely to take, so
// that one call fills it (a pipe counts the buffers handed to it, and a socket's may hold more
// than a page: a 64 KB pipe took 240 KB from loopback).
constexpr size_t SpliceSize = size_t(4) << 20;

// Pipes one direction may fill before the rest of what it holds goes through buffers, and empty
// ones kept for the next: the cap bounds the bytes, this the descriptors.
constexpr size_t MaxPipes = 32;
constexpr size_t MaxFreePipes = 64;

using Buffer = std::unique_ptr<char[]>;

// The largest pipe an unprivileged process may ask for.
size_t PipeMaxSize()
{
    size_t size = size_t(1) << 20;
    if (FILE* file = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
        unsigned long value = 0;
        if (std::fscanf(file, "%lu", &value) == 1 && value > 0)
            size = value;
        std::fclose(file);
    }
    return size;
}

struct Piece {
    Clock::time_point Due;
    Buffer Bytes; // none: the bytes are in the direction's pipe, or (Size 0) the reading side closed
    size_t Size = 0;
    size_t Sent = 0;

    bool IsEnd() const { return !Bytes && Size == 0; }
};

struct HeldPipe {
    int Read = -1;
    int Write = -1;
    size_t Size = 0;   // the pipe's size: the pages it may take, not the bytes
    bool Grows = true; // false: at its largest, or the user's pipe memory is spent
    size_t Bytes = 0;  // of the pieces held in it
};

// One direction of a connection: bytes read from one socket, written to the other after the delay.
struct Direction {
    int From = -1;
    int To = -1;
    std::deque<Piece> Held;
    size_t HeldBytes = 0;
    // Filled at the back, drained at the front; none: every piece goes through buffers.
    std::deque<HeldPipe> Pipes;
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
            if (client < 0) {
                if (errno == EMFILE || errno == ENFILE)
                    Accepting(false);
                return;
            }
            const int server = Connect();
            if (server < 0) {
                const int error = errno;
                ::close(client);
                if (error == EMFILE || error == ENFILE) {
                    Accepting(false);
                    return;
                }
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
            for (Direction* direction : {&pair->Up, &pair->Down}) {
                HeldPipe pipe = TakePipe();
                if (pipe.Read >= 0)
                    direction->Pipes.push_back(pipe);
            }
            Pair* key = pair.get();
            FPairs.emplace(key, std::move(pair));
        }
    }

    // Out of descriptors, the waiting connection stays ready and would be reported on every
    // round: the listener is left alone until a connection closes and gives some back.
    void Accepting(bool AOn)
    {
        epoll_event event{};
        event.events = AOn ? uint32_t(EPOLLIN) : 0u;
        event.data.ptr = &FListenerEndpoint;
        ::epoll_ctl(FPoll, EPOLL_CTL_MOD, FListener, &event);
        FAccepting = AOn;
    }

    // Read: -1 when none is to be had (out of descriptors, say); its bytes go through buffers.
    HeldPipe TakePipe()
    {
        HeldPipe pipe;
        if (!FFreePipes.empty()) {
            pipe = FFreePipes.back();
            FFreePipes.pop_back();
            return pipe;
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return pipe;
        pipe.Read = ends[0];
        pipe.Write = ends[1];
        const int size = ::fcntl(pipe.Write, F_GETPIPE_SZ);
        pipe.Size = size > 0 ? static_cast<size_t>(size) : 0;
        return pipe;
    }

    // An empty pipe is kept for the next direction that needs one; one still holding bytes of a
    // closed connection is not.
    void GivePipe(HeldPipe APipe)
    {
        if (APipe.Bytes == 0 && FFreePipes.size() < MaxFreePipes) {
            FFreePipes.push_back(APipe);
            return;
        }
        ::close(APipe.Read);
        ::close(APipe.Write);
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
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }

    void Read(Pair& APair, Direction& ADirection, bool AUpward)
    {
        while (!ADirection.ReadEnded && ADirection.HeldBytes < MaxHeld) {
            Piece piece;
            if (!ADirection.Pipes.empty()) {
                HeldPipe& pipe = ADirection.Pipes.back();
                const size_t room = std::min(SpliceSize, MaxHeld - ADirection.HeldBytes);
                const ssize_t moved = ::splice(ADirection.From, nullptr, pipe.Write, nullptr, room,
                                               SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
                if (moved < 0 && errno == EINTR)
                    continue;
                if (moved > 0) {
                    piece.Size = static_cast<size_t>(moved);
                    pipe.Bytes += piece.Size;
                    Hold(APair, ADirection, AUpward, std::move(piece));
                    continue;
                }
                // Nothing moved: the socket has nothing, or the pipe is full. An empty pipe is not.
                if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && pipe.Bytes == 0)
                    return;
                if (moved == 0 || !(errno == EAGAIN || errno == EWOULDBLOCK)) {
                    ADirection.ReadEnded = true; // a reset ends the stream as a close does
                    Hold(APair, ADirection, AUpward, std::move(piece));
                    return;
                }
                // Only a read tells a full pipe from an empty socket: a splice into a full pipe
                // answers "again" even when the socket holds a close.
            }
            if (!FSpare)
                FSpare = TakeBuffer();
            const ssize_t got = ::recv(ADirection.From, FSpare.get(), ReadSize, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (got > 0) {
                piece.Bytes = std::move(FSpare);
                piece.Size = static_cast<size_t>(got);
                MorePipe(ADirection);
            } else {
                ADirection.ReadEnded = true; // a reset ends the stream as a close does
            }
            Hold(APair, ADirection, AUpward, std::move(piece));
        }
    }

    void Hold(Pair& APair, Direction& ADirection, bool AUpward, Piece APiece)
    {
        APiece.Due = Clock::now() + FDelay;
        FDue.push_back({APiece.Due, &APair, AUpward});
        ADirection.HeldBytes += APiece.Size;
        ADirection.Held.push_back(std::move(APiece));
    }

    // A direction whose pipe was full holds more than it takes: a larger pipe, or one more
    // behind it, spares the next pieces the copies.
    void MorePipe(Direction& ADirection)
    {
        if (ADirection.Pipes.empty())
            return;
        HeldPipe& pipe = ADirection.Pipes.back();
        if (pipe.Grows) {
            const size_t wanted = std::min(pipe.Size * 2, FPipeMax);
            const int size = wanted > pipe.Size ? ::fcntl(pipe.Write, F_SETPIPE_SZ, static_cast<int>(wanted)) : -1;
            pipe.Grows = size > 0 && static_cast<size_t>(size) < FPipeMax;
            if (size > 0) {
                pipe.Size = static_cast<size_t>(size);
                return;
            }
        }
        if (ADirection.Pipes.size() < MaxPipes) {
            HeldPipe next = TakePipe();
            if (next.Read >= 0)
                ADirection.Pipes.push_back(next);
        }
    }

    // Sends what has fallen due, until the target's buffer is full.
    void Flush(Pair& APair, Direction& ADirection)
    {
        const Clock::time_point now = Clock::now();
        while (!ADirection.Held.empty() && ADirection.Held.front().Due <= now) {
            Piece& piece = ADirection.Held.front();
            if (piece.IsEnd()) {
                ::shutdown(ADirection.To, SHUT_WR);
                ADirection.WriteEnded = true;
                ADirection.Held.clear();
                ADirection.HeldBytes = 0;
                return;
            }
            // Pipes are drained in the order they were filled: the piece's bytes are in the first
            // one not yet empty.
            while (!piece.Bytes && ADirection.Pipes.size() > 1 && ADirection.Pipes.front().Bytes == 0) {
                GivePipe(ADirection.Pipes.front());
                ADirection.Pipes.pop_front();
            }
            const size_t left = piece.Size - piece.Sent;
            const ssize_t put = piece.Bytes
                ? ::send(ADirection.To, piece.Bytes.get() + piece.Sent, left, MSG_NOSIGNAL)
                : ::splice(ADirection.Pipes.front().Read, nullptr, ADirection.To, nullptr, left, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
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
            if (!piece.Bytes)
                ADirection.Pipes.front().Bytes -= static_cast<size_t>(put);
            if (piece.Sent == piece.Size) {
                ADirection.HeldBytes -= piece.Size;
                if (piece.Bytes)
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
                for (Direction* direction : {&APair.Up, &APair.Down}) {
                    for (const HeldPipe& pipe : direction->Pipes)
                        GivePipe(pipe);
                    direction->Pipes.clear();
                }
                APair.Up.Held.clear();
                APair.Down.Held.clear();
                FClosed.emplace_back(&APair, Clock::now() + FDelay);
                if (!FAccepting)
                    Accepting(true);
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
    bool FAccepting = true;
    size_t FPipeMax = PipeMaxSize();
    std::vector<HeldPipe> FFreePipes;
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
