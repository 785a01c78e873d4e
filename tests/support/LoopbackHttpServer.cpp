/*
 * A cpp-httplib server bound to a free loopback port runs its accept loop on its own thread. Every
 * GET or POST goes through Dispatch, which copies the request into a RecordedRequest, appends it
 * under FLock and looks up the test's handler for the exact path, with a 200 "ok" as the fallback.
 * Handle, Requests, LastRequest and RequestCount share FHandlers and FRequests with the server
 * thread through that same mutex. Stop joins the thread, and the destructor runs it too.
 */
#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

QString RecordedRequest::Header(const QString& AName) const
{
    // Returns the first match; later headers with the same name show only in HeaderCount.
    for (const auto& header : Headers)
        if (header.first.compare(AName, Qt::CaseInsensitive) == 0)
            return header.second;
    return QString();
}

bool RecordedRequest::HasHeader(const QString& AName) const
{
    return HeaderCount(AName) > 0;
}

int RecordedRequest::HeaderCount(const QString& AName) const
{
    int count = 0;
    for (const auto& header : Headers)
        count += header.first.compare(AName, Qt::CaseInsensitive) == 0;
    return count;
}

LoopbackHttpServer::LoopbackHttpServer()
{
    // Both routes share one lambda with a catch-all pattern, so every path under either method
    // reaches Dispatch.
    auto dispatch = [this](const httplib::Request& ARequest, httplib::Response& AResponse) {
        Dispatch(ARequest, AResponse);
    };
    FServer.Get(".*", dispatch);
    FServer.Post(".*", dispatch);
    // Replies are written in two parts; without it each kept-alive request waits for a
    // delayed ACK.
    FServer.set_tcp_nodelay(true);
    // bind_to_any_port lets the system pick a free port; a result of zero or less means the bind
    // failed.
    FPort = FServer.bind_to_any_port("127.0.0.1");
    if (FPort <= 0)
        throw std::runtime_error("the loopback server cannot bind");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    // stop() only reaches a server whose accept loop runs.
    while (!FServer.is_running())
        std::this_thread::yield();
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    Stop();
}

void LoopbackHttpServer::Stop()
{
    // A second Stop, or the destructor after an explicit Stop, finds the thread already joined and
    // returns.
    if (!FThread.joinable())
        return;
    FServer.stop();
    FThread.join();
}

void LoopbackHttpServer::Handle(const std::string& APath, Handler AHandler)
{
    std::lock_guard<std::mutex> lock(FLock);
    // An existing entry is replaced in place, so the list keeps at most one handler per path.
    for (auto& entry : FHandlers) {
        if (entry.first == APath) {
            entry.second = std::move(AHandler);
            return;
        }
    }
    FHandlers.emplace_back(APath, std::move(AHandler));
}

QString LoopbackHttpServer::Url(const QString& APath) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(APath);
}

void LoopbackHttpServer::Dispatch(const httplib::Request& ARequest, httplib::Response& AResponse)
{
    RecordedRequest record;
    record.Method = QString::fromStdString(ARequest.method);
    record.Path = QString::fromStdString(ARequest.path);
    for (const auto& [name, value] : ARequest.headers)
        record.Headers.append({QString::fromStdString(name), QString::fromStdString(value)});
    record.Body = QByteArray(ARequest.body.data(), qsizetype(ARequest.body.size()));
    record.RemotePort = ARequest.remote_port;

    // The handler is copied out under the lock and run outside it. A handler that calls Handle or
    // Requests therefore does not deadlock on FLock.
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The request is recorded before any handler runs, so it is counted whatever the handler
        // then does.
        FRequests.push_back(record);
        for (const auto& entry : FHandlers)
            if (entry.first == ARequest.path)
                handler = entry.second;
    }
    if (handler) {
        handler(ARequest, AResponse);
        return;
    }
    // With no handler for the path, the request gets a plain 200 "ok".
    AResponse.status = 200;
    AResponse.set_content("ok", "text/plain");
}

std::vector<RecordedRequest> LoopbackHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests;
}

RecordedRequest LoopbackHttpServer::LastRequest() const
{
    std::lock_guard<std::mutex> lock(FLock);
    if (FRequests.empty())
        throw std::runtime_error("the loopback server has received no request");
    // Returns a copy taken under the lock, so the caller keeps it even while new requests arrive.
    return FRequests.back();
}

size_t LoopbackHttpServer::RequestCount() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests.size();
}

int UnusedLoopbackPort()
{
    // Binding to port 0 lets the kernel choose a port, and getsockname then reads which one it
    // chose.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket() failed");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("bind() failed");
    }
    // Closing the socket releases the port, so nothing listens there and connecting to it is
    // refused.
    close(fd);
    return ntohs(address.sin_port);
}
