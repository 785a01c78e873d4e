#pragma once
// The connections of the HTTP side. One thread waits on every socket at once (epoll) and
// collects each request whole (request line, headers and body) before a worker thread sees
// it, so clients that send slowly, or hold a kept-alive connection open doing nothing, cost a
// socket and a little memory but never a worker; the workers only run complete requests. The
// limits a client must keep are THttpLimits': it is answered 408, 413, 431 or 503 and
// disconnected when it does not.
//
// The HTTP handling of a complete request is the library's (THttpFront::TServe, run on a
// worker with a stream over the collected head); its handler takes the body with TakeBody.

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Stream;
}

struct THttpLimits {
    // Request line and headers must arrive within this time from their first byte (from the
    // connection's start for its first request).
    std::chrono::milliseconds HeadTime {std::chrono::seconds(10)};
    int MaxHeaderLines = 100;
    size_t MaxHeadBytes = 64 * 1024;
    // A body must arrive at this rate at least, after HeadTime of grace: bytes per second.
    size_t MinBodyRate = 32 * 1024;
    // Bodies being received or served, across all connections; a request whose body would
    // pass it is refused with 503. One client address may hold one body of any size within it,
    // and beyond that a quarter of it.
    size_t BodyMemory = size_t(256) * 1024 * 1024;
    size_t MaxBody = 64 * 1024 * 1024;
    // How long a connection may wait idle for its next request.
    std::chrono::milliseconds KeepAlive {std::chrono::seconds(5)};
    int MaxConnections = 4096;
    int Workers = 64;
    // Workers that the requests of one client address may hold at once; its further requests
    // wait for one of them. 0: three quarters of the workers (at least one), so that one
    // address, whose clients may stop reading their replies, never holds them all.
    int WorkersPerAddress = 0;
    int WorkersOfOneAddress() const { return WorkersPerAddress > 0 ? WorkersPerAddress : std::max(1, Workers - Workers / 4); }
};

class THttpFront {
public:
    // Serves one complete request read from AStream; false when the connection must end.
    using TServe = std::function<bool(httplib::Stream& AStream)>;

    THttpFront(const THttpLimits& ALimits, TServe AServe);
    ~THttpFront();

    // Binds; returns the port (the chosen one when APort is 0). Raises EConvertError on failure.
    int Bind(const QString& AHost, int APort);
    // Serves until Stop.
    void Run();
    // Safe from a signal handler.
    void Stop();

    // The body of the request the calling worker serves, handed over once (empty afterwards).
    static std::string TakeBody();
    // Sends what the calling worker's reply holds back so far (a reply's head waits for its
    // body, to leave with it); false when the connection failed.
    static bool FlushReply();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
