#include "tools/appserver/HttpFront.h"
#include "tools/appserver/SocketEndpoint.h"

#include "platform/Exceptions.h"

#include <httplib.h>

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

thread_local std::string* CurrentBody = nullptr;
class TCollectedStream;
thread_local TCollectedStream* CurrentStream = nullptr;

std::mutex LogLock;

void LogRefusal(const std::string& APeer, int APort, int AStatus, const char* AWhy)
{
    const QByteArray line = QStringLiteral("%1 %2:%3 refused -> %4 [%5]\n")
                                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                                    QString::fromStdString(APeer))
                                .arg(APort)
                                .arg(AStatus)
                                .arg(QString::fromLatin1(AWhy))
                                .toUtf8();
    std::lock_guard<std::mutex> lock(LogLock);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

bool SameNoCase(std::string_view A, std::string_view B)
{
    return A.size() == B.size()
        && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

std::string_view Trimmed(std::string_view A)
{
    while (!A.empty() && (A.front() == ' ' || A.front() == '\t'))
        A.remove_prefix(1);
    while (!A.empty() && (A.back() == ' ' || A.back() == '\t'))
        A.remove_suffix(1);
    return A;
}

// What the front reads of a head: enough to know where the request ends.
struct THead {
    bool Ok = true;
    bool Chunked = false;
    bool Continue = false;   // "Expect: 100-continue"
    long long Length = 0;
    std::string Forwarded;   // the head as the library gets it (without "Expect")
};

THead ReadHead(std::string_view AHead)
{
    THead head;
    head.Forwarded.reserve(AHead.size());
    bool lengthSeen = false;
    size_t at = 0;
    bool first = true;
    while (at < AHead.size()) {
        const size_t end = AHead.find("\r\n", at);
        const std::string_view line = AHead.substr(at, (end == std::string_view::npos ? AHead.size() : end) - at);
        const size_t next = end == std::string_view::npos ? AHead.size() : end + 2;
        const size_t colon = line.find(':');
        if (!first && colon != std::string_view::npos) {
            const std::string_view name = line.substr(0, colon);
            const std::string_view value = Trimmed(line.substr(colon + 1));
            if (SameNoCase(name, "Content-Length")) {
                long long length = 0;
                if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), ::isdigit))
                    head.Ok = false;
                else
                    length = std::stoll(std::string(value));
                // Two different lengths leave the request's end a matter of opinion.
                if (lengthSeen && length != head.Length)
                    head.Ok = false;
                head.Length = length;
                lengthSeen = true;
            } else if (SameNoCase(name, "Transfer-Encoding")) {
                head.Chunked = !SameNoCase(value, "identity");
            } else if (SameNoCase(name, "Expect")) {
                head.Continue = SameNoCase(value, "100-continue");
                at = next;
                continue; // answered here: the library would answer it a second time
            } else if (SameNoCase(name, "Range") || SameNoCase(name, "If-Range")) {
                // Every reply is the answer to one request, made for it alone: a part of it
                // means nothing, and the library would cut parts out of a reply by the
                // client's numbers. The whole reply is sent, as for a request without one.
                at = next;
                continue;
            }
        }
        first = false;
        head.Forwarded.append(AHead.substr(at, next - at));
        at = next;
    }
    return head;
}

// The head collected by the front, read by the library; replies go to the socket.
//
// The library writes a reply's head and its body separately. Sent at once, the head would leave
// in a packet of its own and wake the client for it alone, a second send and a second wake for
// every reply; so a short write is held back and leaves with the next one, in one send, or when
// the request is done (Flush).
class TCollectedStream : public httplib::Stream {
public:
    TCollectedStream(int ASocket, const std::string& AHead, const std::string& APeer, int APeerPort,
        const std::string& ALocal, int ALocalPort, size_t AMinRate, std::chrono::milliseconds AGrace,
        const std::atomic<bool>& AStopping)
        : FSocket(ASocket)
        , FHead(AHead)
        , FPeer(APeer)
        , FPeerPort(APeerPort)
        , FLocal(ALocal)
        , FLocalPort(ALocalPort)
        , FMinRate(AMinRate)
        , FGrace(AGrace)
        , FStopping(AStopping)
    {
    }

    bool is_readable() const override { return FRead < FHead.size(); }
    bool is_writable() const override { return true; }

    ssize_t read(char* APtr, size_t ASize) override
    {
        const size_t n = std::min(ASize, FHead.size() - FRead);
        std::memcpy(APtr, FHead.data() + FRead, n);
        FRead += n;
        return ssize_t(n);
    }

    ssize_t write(const char* APtr, size_t ASize) override
    {
        if (FHeldSize + ASize <= sizeof FHeld) {
            std::memcpy(FHeld + FHeldSize, APtr, ASize);
            FHeldSize += ASize;
            return ssize_t(ASize);
        }
        const bool sent = Send(APtr, ASize);
        return sent ? ssize_t(ASize) : -1;
    }

    // Sends what is held back; false when the connection failed.
    bool Flush() { return FHeldSize == 0 || Send(nullptr, 0); }

    void get_remote_ip_and_port(std::string& AIp, int& APort) const override
    {
        AIp = FPeer;
        APort = FPeerPort;
    }

    void get_local_ip_and_port(std::string& AIp, int& APort) const override
    {
        AIp = FLocal;
        APort = FLocalPort;
    }

    socket_t socket() const override { return FSocket; }

private:
    // What is held back, then APtr[0..ASize). A reader as slow as the slowest sender must not
    // keep the worker either: the reply must leave at the minimum rate, after the same grace.
    bool Send(const char* APtr, size_t ASize)
    {
        // Timed from the reply's first byte: the time the request took to run is the server's
        // own, and a long job's reply must not lose its client's allowance to it.
        if (!FSending) {
            FStart = Clock::now();
            FSending = true;
        }
        iovec parts[2] = {{FHeld, FHeldSize}, {const_cast<char*>(APtr), ASize}};
        size_t first = FHeldSize == 0 ? 1 : 0;
        FHeldSize = 0; // whatever happens next, it is never sent twice
        while (first < 2) {
            msghdr message {};
            message.msg_iov = parts + first;
            message.msg_iovlen = 2 - first;
            const ssize_t n = ::sendmsg(FSocket, &message, MSG_NOSIGNAL);
            if (n > 0) {
                FWritten += size_t(n);
                size_t left = size_t(n);
                while (first < 2 && left >= parts[first].iov_len) {
                    left -= parts[first].iov_len;
                    ++first;
                }
                if (first < 2) {
                    parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
                    parts[first].iov_len -= left;
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 && parts[first].iov_len == 0) {
                ++first;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            // What the client took is what it acknowledged: the bytes the system holds for it
            // unread, a few megabytes on a fast link, would buy a reader that reads nothing
            // minutes of a worker.
            int unacknowledged = 0;
            if (::ioctl(FSocket, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0)
                unacknowledged = 0;
            const size_t taken = FWritten - std::min(FWritten, size_t(unacknowledged));
            const auto allowed = FGrace + std::chrono::milliseconds(FMinRate == 0 ? 0 : taken * 1000 / FMinRate);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FStart + allowed - Clock::now());
            // A stopping server waits for its workers: one waiting here on a client that takes
            // nothing would hold the stop for as long as the rate allows, minutes for a chunk.
            if (left.count() <= 0 || FStopping)
                return false;
            pollfd wait {FSocket, POLLOUT, 0};
            if (::poll(&wait, 1, int(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR)
                return false;
        }
        return true;
    }

    int FSocket;
    const std::string& FHead;
    const std::string& FPeer;
    int FPeerPort;
    const std::string& FLocal;
    int FLocalPort;
    size_t FMinRate;
    std::chrono::milliseconds FGrace;
    const std::atomic<bool>& FStopping;
    Clock::time_point FStart;
    bool FSending = false;
    size_t FRead = 0;
    size_t FWritten = 0;
    // A reply's head is some 200 bytes; a short reply fits whole.
    char FHeld[4096];
    size_t FHeldSize = 0;
};

// Draining: refused, the answer sent; what the client still sends is read and dropped for a
// moment, so that its unread bytes do not make the system reset the connection before the
// client has read the answer.
enum class TState { Idle, Head, Body, Busy, Draining };

struct TConnection {
    int Socket = -1;
    std::string Peer;
    int PeerPort = 0;
    std::string Local;       // the server's end, as the library reports it with each request
    int LocalPort = 0;
    TState State = TState::Head;
    Clock::time_point Deadline;
    std::string In;          // bytes read and not yet part of a request
    size_t Scanned = 0;      // of In, searched for the head's end already
    int Lines = 0;
    std::string Head;        // the complete head as the library reads it
    std::string Body;
    size_t BodyLength = 0;
    Clock::time_point BodyStart;
    size_t Reserved = 0;     // of the body memory
    size_t Drained = 0;
    bool KeepOpen = false;   // set by the worker
    bool Armed = false;      // its next event is awaited (each event disarms the socket)
    bool Watched = false;    // armed again by the worker already
};

} // namespace

struct THttpFront::TImpl {
    THttpLimits Limits;
    TServe Serve;
    int Listener = -1;
    int Epoll = -1;
    int Wake = -1;
    std::atomic<bool> Stopping {false};
    bool ListenerPaused = false;
    // Of the body memory, in all and by address; the front thread's alone.
    size_t BodyBytes = 0;
    std::unordered_map<std::string, size_t> BodyOf;
    std::unordered_map<int, std::unique_ptr<TConnection>> Connections;

    std::mutex QueueLock;
    // A worker waiting for a request. The one idle for the shortest time takes the next: its
    // buffers and stack are still in the processor's caches, where handing requests round all
    // the workers in turn found each one's cold, and the chunk's bytes cost more to move.
    struct TIdle {
        std::condition_variable Wake;
        TConnection* Job = nullptr;
    };
    std::vector<TIdle*> Idle;          // the most recent last
    std::deque<TConnection*> Ready;    // complete requests no worker was free for (or not yet
                                       // their address, which holds its share of the workers)
    std::unordered_map<std::string, int> BusyOf; // workers each address holds now
    std::vector<TConnection*> Returned; // served, back to the front
    bool WorkersStop = false;
    std::vector<std::thread> Workers;

    ~TImpl()
    {
        for (auto& [fd, connection] : Connections)
            ::close(fd);
        for (int fd : {Listener, Epoll, Wake})
            if (fd >= 0)
                ::close(fd);
    }

    // A socket's event disarms it (one-shot): a request handed to a worker then needs no call
    // to stop watching its socket, and one call arms it again for the next.
    void Watch(TConnection& AConnection, int AOperation)
    {
        epoll_event event {};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        event.data.fd = AConnection.Socket;
        ::epoll_ctl(Epoll, AOperation, AConnection.Socket, &event);
    }

    // Arms the socket unless a worker has the connection.
    void Arm(TConnection& AConnection)
    {
        if (AConnection.State != TState::Busy && !AConnection.Armed) {
            Watch(AConnection, EPOLL_CTL_MOD);
            AConnection.Armed = true;
        }
    }

    // Body memory for a body of ALength bytes, when the budget allows it. An address may hold
    // one body whatever its size (within the whole budget), and beyond it a quarter of the
    // budget: a client trickling large bodies on many connections would otherwise take it all,
    // and every other client's request would be refused.
    bool Reserve(TConnection& AConnection, size_t ALength)
    {
        if (BodyBytes + ALength > Limits.BodyMemory)
            return false;
        size_t& held = BodyOf[AConnection.Peer];
        if (held != 0 && held + ALength > Limits.BodyMemory / 4)
            return false;
        held += ALength;
        BodyBytes += ALength;
        AConnection.Reserved = ALength;
        return true;
    }

    void Release(TConnection& AConnection)
    {
        if (AConnection.Reserved == 0)
            return;
        BodyBytes -= AConnection.Reserved;
        const auto held = BodyOf.find(AConnection.Peer);
        if (held != BodyOf.end() && (held->second -= AConnection.Reserved) == 0)
            BodyOf.erase(held);
        AConnection.Reserved = 0;
    }

    void Close(TConnection& AConnection)
    {
        Release(AConnection);
        const int fd = AConnection.Socket;
        ::epoll_ctl(Epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        Connections.erase(fd); // AConnection is gone from here
    }

    // A short answer the front gives itself, then the connection ends; best effort, the
    // socket does not block.
    void Refuse(TConnection& AConnection, int AStatus, const char* AReason, const char* AWhy)
    {
        LogRefusal(AConnection.Peer, AConnection.PeerPort, AStatus, AWhy);
        std::string reply = "HTTP/1.1 " + std::to_string(AStatus) + ' ' + AReason
            + "\r\nContent-Type: text/plain\r\nConnection: close\r\n";
        if (AStatus == 503)
            reply += "Retry-After: 1\r\n";
        reply += "Content-Length: " + std::to_string(std::strlen(AReason)) + "\r\n\r\n" + AReason;
        (void)::send(AConnection.Socket, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(AConnection.Socket, SHUT_WR);
        Release(AConnection);
        std::string().swap(AConnection.In);
        std::string().swap(AConnection.Body);
        AConnection.State = TState::Draining;
        AConnection.Deadline = Clock::now() + std::chrono::seconds(1);
    }

    void Accept()
    {
        for (;;) {
            sockaddr_storage peer {};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(Listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors, the connection stays queued and the listener ready: watched
                // on, it would wake this thread at once, again and again, until one is free.
                // Unwatched until the next timer, the queued clients wait a moment longer.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    WatchListener(false);
                return;
            }
            if (int(Connections.size()) >= Limits.MaxConnections) {
                ::close(fd);
                continue;
            }
            int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            auto connection = std::make_unique<TConnection>();
            connection->Socket = fd;
            SocketEndpoint(peer, connection->Peer, connection->PeerPort);
            sockaddr_storage local {};
            socklen_t localLength = sizeof local;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
                SocketEndpoint(local, connection->Local, connection->LocalPort);
            connection->State = TState::Head;
            connection->Deadline = Clock::now() + Limits.HeadTime;
            TConnection& added = *connection;
            Connections.emplace(fd, std::move(connection));
            Watch(added, EPOLL_CTL_ADD);
            added.Armed = true;
        }
    }

    void WatchListener(bool AOn)
    {
        if (ListenerPaused != AOn)
            return;
        epoll_event event {};
        event.events = AOn ? uint32_t(EPOLLIN) : 0u;
        event.data.fd = Listener;
        ::epoll_ctl(Epoll, EPOLL_CTL_MOD, Listener, &event);
        ListenerPaused = !AOn;
    }

    // Takes what In holds into the request being collected; hands a complete one to a worker.
    void Advance(TConnection& AConnection)
    {
        TConnection& c = AConnection;
        if (c.State == TState::Idle && !c.In.empty()) {
            c.State = TState::Head;
            c.Deadline = Clock::now() + Limits.HeadTime;
        }
        if (c.State == TState::Head) {
            const size_t from = c.Scanned;
            size_t end = c.In.find("\r\n\r\n", from >= 3 ? from - 3 : 0);
            const size_t headEnd = end == std::string::npos ? c.In.size() : end + 4;
            c.Lines += int(std::count(c.In.begin() + qsizetype(std::min(from, headEnd)), c.In.begin() + qsizetype(headEnd), '\n'));
            c.Scanned = headEnd;
            if (headEnd > Limits.MaxHeadBytes)
                return Refuse(c, 431, "Request Header Fields Too Large", "headers over the size limit");
            // The request line and the blank line that ends the head are no header lines.
            if (c.Lines > Limits.MaxHeaderLines + 2)
                return Refuse(c, 431, "Request Header Fields Too Large", "too many header lines");
            if (end == std::string::npos)
                return;
            const THead head = ReadHead(std::string_view(c.In).substr(0, headEnd - 2));
            if (!head.Ok)
                return Refuse(c, 400, "Bad Request", "unreadable Content-Length");
            if (head.Chunked)
                return Refuse(c, 411, "Length Required", "body without a length");
            if (size_t(head.Length) > Limits.MaxBody)
                return Refuse(c, 413, "Payload Too Large", "body over the size limit");
            const size_t length = size_t(head.Length);
            if (!Reserve(c, length))
                return Refuse(c, 503, "Service Unavailable", "bodies in flight over the memory limit");
            c.BodyLength = length;
            c.Head = head.Forwarded + "\r\n";
            c.In.erase(0, headEnd);
            c.Scanned = 0;
            c.Lines = 0;
            c.Body.clear();
            c.Body.reserve(length);
            const size_t now = std::min(length, c.In.size());
            c.Body.append(c.In, 0, now);
            c.In.erase(0, now);
            if (head.Continue && c.Body.size() < length) {
                static const char go[] = "HTTP/1.1 100 Continue\r\n\r\n";
                (void)::send(c.Socket, go, sizeof go - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            c.State = TState::Body;
            c.BodyStart = Clock::now();
        }
        if (c.State == TState::Body && c.Body.size() < c.BodyLength && !c.In.empty()) {
            const size_t now = std::min(c.BodyLength - c.Body.size(), c.In.size());
            c.Body.append(c.In, 0, now);
            c.In.erase(0, now);
        }
        if (c.State == TState::Body) {
            // Time for what has come so far, not for the whole announced length: a client that
            // announced a large body and sends nothing would otherwise hold its share of the
            // body memory for as long as the whole body may take, half an hour for 64 MB.
            c.Deadline = c.BodyStart + Limits.HeadTime
                + std::chrono::milliseconds(Limits.MinBodyRate == 0 ? 0 : c.Body.size() * 1000 / Limits.MinBodyRate);
        }
        if (c.State == TState::Body && c.Body.size() == c.BodyLength) {
            c.State = TState::Busy;
            if (c.Armed) {
                // Taken from what the client sent ahead: no event has disarmed it.
                epoll_event none {};
                none.events = EPOLLONESHOT;
                none.data.fd = c.Socket;
                ::epoll_ctl(Epoll, EPOLL_CTL_MOD, c.Socket, &none);
                c.Armed = false;
            }
            TIdle* worker = nullptr;
            {
                std::lock_guard<std::mutex> lock(QueueLock);
                if (Idle.empty() || !MayTake(c)) {
                    Ready.push_back(&c);
                } else {
                    worker = Idle.back();
                    Idle.pop_back();
                    worker->Job = &c;
                    ++BusyOf[c.Peer];
                }
            }
            // Outside the lock: the woken worker need not wait for it. It waits for its job
            // alone, and it cannot end before this thread has asked all to stop.
            if (worker != nullptr)
                worker->Wake.notify_one();
        }
    }

    // False when the connection is gone.
    bool Read(TConnection& AConnection)
    {
        TConnection& c = AConnection;
        char buffer[64 * 1024];
        // A body goes straight to its place; a head is read in small steps, so a flood of
        // header lines is stopped near the limit.
        const size_t want = c.State == TState::Body ? std::min(sizeof buffer, c.BodyLength - c.Body.size() + 4096)
                                                    : size_t(16 * 1024);
        const ssize_t n = ::recv(c.Socket, buffer, std::max<size_t>(want, 1), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            Close(c);
            return false;
        }
        if (n < 0)
            return true;
        if (c.State == TState::Draining) {
            c.Drained += size_t(n);
            if (c.Drained > 4 * 1024 * 1024) {
                Close(c);
                return false;
            }
            return true;
        }
        if (c.State == TState::Body && c.In.empty()) {
            const size_t body = std::min(size_t(n), c.BodyLength - c.Body.size());
            c.Body.append(buffer, body);
            c.In.append(buffer + body, size_t(n) - body);
        } else {
            c.In.append(buffer, size_t(n));
        }
        Advance(c);
        return true;
    }

    void TakeBack()
    {
        std::vector<TConnection*> back;
        {
            std::lock_guard<std::mutex> lock(QueueLock);
            back.swap(Returned);
        }
        for (TConnection* c : back) {
            Release(*c);
            std::string().swap(c->Body);
            c->Head.clear();
            if (!c->KeepOpen || Stopping) {
                Close(*c);
                continue;
            }
            c->State = TState::Idle;
            c->Deadline = Clock::now() + Limits.KeepAlive;
            c->Armed = c->Watched;
            c->Watched = false;
            if (!c->In.empty())
                Advance(*c); // a pipelined request
            Arm(*c);
        }
    }

    void Expire()
    {
        const auto now = Clock::now();
        std::vector<TConnection*> late;
        for (auto& [fd, connection] : Connections) {
            if (connection->State != TState::Busy && connection->Deadline <= now)
                late.push_back(connection.get());
        }
        for (TConnection* c : late) {
            if (c->State == TState::Idle || c->State == TState::Draining)
                Close(*c);
            else
                Refuse(*c, 408, "Request Timeout", c->State == TState::Head ? "headers too slow" : "body too slow");
        }
    }

    // Under QueueLock: whether a worker may take a request of this connection's address now.
    bool MayTake(const TConnection& AConnection) const
    {
        const auto it = BusyOf.find(AConnection.Peer);
        return it == BusyOf.end() || it->second < Limits.WorkersOfOneAddress();
    }

    // Under QueueLock: the first waiting request a worker may take, taken from Ready and
    // counted; null when there is none.
    TConnection* TakeReady()
    {
        for (auto it = Ready.begin(); it != Ready.end(); ++it) {
            if (MayTake(**it)) {
                TConnection* c = *it;
                Ready.erase(it);
                ++BusyOf[c->Peer];
                return c;
            }
        }
        return nullptr;
    }

    void Work()
    {
        TIdle self;
        for (;;) {
            TConnection* c = nullptr;
            {
                std::unique_lock<std::mutex> lock(QueueLock);
                c = TakeReady();
                if (c == nullptr && WorkersStop)
                    return;
                if (c == nullptr) {
                    Idle.push_back(&self);
                    self.Wake.wait(lock, [&] { return self.Job != nullptr || WorkersStop; });
                    if (self.Job == nullptr) {
                        Idle.erase(std::find(Idle.begin(), Idle.end(), &self));
                        return;
                    }
                    c = std::exchange(self.Job, nullptr);
                }
            }
            TCollectedStream stream(c->Socket, c->Head, c->Peer, c->PeerPort, c->Local, c->LocalPort,
                Limits.MinBodyRate, Limits.HeadTime, Stopping);
            CurrentBody = &c->Body;
            CurrentStream = &stream;
            bool keep = false;
            try {
                keep = Serve(stream);
            } catch (...) {
                keep = false;
            }
            keep = stream.Flush() && keep;
            CurrentStream = nullptr;
            CurrentBody = nullptr;
            c->KeepOpen = keep;
            // A connection kept open for its next request is watched again from here, and the
            // front takes it back when that request (or the next timer) wakes it: waking the
            // front for every reply cost a second hand-over between threads per request. The
            // front must act at once only to close the connection or to serve a request the
            // client sent ahead.
            const bool wake = !keep || !c->In.empty();
            {
                std::lock_guard<std::mutex> lock(QueueLock);
                if (const auto busy = BusyOf.find(c->Peer); busy != BusyOf.end() && --busy->second <= 0)
                    BusyOf.erase(busy);
                Returned.push_back(c);
                // Under the lock: the front cannot close the socket (and its number go to
                // another) before it is watched.
                if (!wake) {
                    c->Watched = true;
                    Watch(*c, EPOLL_CTL_MOD);
                }
            }
            if (wake) {
                const uint64_t one = 1;
                (void)::write(Wake, &one, sizeof one);
            }
        }
    }
};

THttpFront::THttpFront(const THttpLimits& ALimits, TServe AServe)
    : FImpl(std::make_unique<TImpl>())
{
    FImpl->Limits = ALimits;
    FImpl->Serve = std::move(AServe);
}

THttpFront::~THttpFront() = default;

int THttpFront::Bind(const QString& AHost, int APort)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string host = AHost.toStdString();
    const std::string port = std::to_string(APort);
    // The administrator reads why: a taken port, an address this machine does not have, a
    // port below 1024 without the right.
    QString reason;
    if (const int looked = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); looked != 0)
        reason = QString::fromLocal8Bit(::gai_strerror(looked));
    else {
        for (addrinfo* at = found; at != nullptr && FImpl->Listener < 0; at = at->ai_next) {
            const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
            if (fd < 0) {
                reason = QString::fromLocal8Bit(std::strerror(errno));
                continue;
            }
            // Reusing a port left in TIME_WAIT is all a restart needs; never SO_REUSEPORT, with
            // which a second server on a taken port would bind without a word.
            int yes = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            if (::bind(fd, at->ai_addr, at->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
                FImpl->Listener = fd;
            } else {
                reason = QString::fromLocal8Bit(std::strerror(errno));
                ::close(fd);
            }
        }
        ::freeaddrinfo(found);
    }
    if (FImpl->Listener < 0)
        throw EConvertError(QStringLiteral("Cannot listen on %1:%2: %3").arg(AHost).arg(APort).arg(reason.toLower()));
    sockaddr_storage bound {};
    socklen_t length = sizeof bound;
    ::getsockname(FImpl->Listener, reinterpret_cast<sockaddr*>(&bound), &length);
    std::string ignored;
    int chosen = 0;
    SocketEndpoint(bound, ignored, chosen);
    FImpl->Epoll = ::epoll_create1(EPOLL_CLOEXEC);
    FImpl->Wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = FImpl->Listener;
    ::epoll_ctl(FImpl->Epoll, EPOLL_CTL_ADD, FImpl->Listener, &event);
    event.data.fd = FImpl->Wake;
    ::epoll_ctl(FImpl->Epoll, EPOLL_CTL_ADD, FImpl->Wake, &event);
    return chosen;
}

void THttpFront::Run()
{
    TImpl& impl = *FImpl;
    for (int i = 0; i < impl.Limits.Workers; ++i)
        impl.Workers.emplace_back([&impl] { impl.Work(); });
    epoll_event events[256];
    auto nextExpiry = Clock::now();
    while (!impl.Stopping) {
        const int n = ::epoll_wait(impl.Epoll, events, 256, 100);
        // First: a connection the workers watch again may be among the events.
        impl.TakeBack();
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == impl.Listener) {
                impl.Accept();
            } else if (fd == impl.Wake) {
                uint64_t count = 0;
                (void)::read(impl.Wake, &count, sizeof count);
            } else if (const auto it = impl.Connections.find(fd); it != impl.Connections.end()
                       && it->second->State != TState::Busy) {
                TConnection& c = *it->second;
                c.Armed = false;
                if (impl.Read(c))
                    impl.Arm(c);
            }
        }
        if (Clock::now() >= nextExpiry) {
            impl.Expire();
            impl.WatchListener(true);
            nextExpiry = Clock::now() + std::chrono::milliseconds(100);
        }
    }
    {
        std::lock_guard<std::mutex> lock(impl.QueueLock);
        impl.WorkersStop = true;
        for (TImpl::TIdle* idle : impl.Idle)
            idle->Wake.notify_one();
    }
    for (std::thread& worker : impl.Workers)
        worker.join();
    impl.Workers.clear();
    impl.TakeBack();
    // Stopped: the port accepts nobody from here on, and clients that wait are told at once,
    // while the rest of the server (the CORBA side) still ends.
    for (auto& [fd, connection] : impl.Connections)
        ::close(fd);
    impl.Connections.clear();
    ::close(impl.Listener);
    impl.Listener = -1;
}

void THttpFront::Stop()
{
    FImpl->Stopping = true;
    if (FImpl->Wake >= 0) {
        const uint64_t one = 1;
        (void)::write(FImpl->Wake, &one, sizeof one);
    }
}

bool THttpFront::FlushReply()
{
    return CurrentStream == nullptr || CurrentStream->Flush();
}

std::string THttpFront::TakeBody()
{
    std::string body;
    if (CurrentBody != nullptr)
        body.swap(*CurrentBody);
    return body;
}
