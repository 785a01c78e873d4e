#pragma once
// A real HTTP server on 127.0.0.1 for tests (cpp-httplib), listening on a free port in its own
// thread. It records every request it receives, so a test can check what arrived on the wire,
// and answers with the handlers the test installs.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <httplib.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct RecordedRequest {
    QString Method;
    QString Path;
    QList<QPair<QString, QString>> Headers; // in the order the server parsed them
    QByteArray Body;
    int RemotePort = 0;                     // the client's port: one value per TCP connection

    // The first header named AName (ignoring case); empty when missing.
    QString Header(const QString& AName) const;
    bool HasHeader(const QString& AName) const;
    int HeaderCount(const QString& AName) const;
};

class LoopbackHttpServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Installs a handler for a path (exact match) and both GET and POST; replaces an earlier one.
    // Install handlers before the requests that need them.
    void Handle(const std::string& APath, Handler AHandler);

    // Stops serving and waits for the handlers still running; a fixture whose handlers use
    // its own members calls it before those members go.
    void Stop();

    int Port() const { return FPort; }
    // "http://127.0.0.1:<port>" followed by APath.
    QString Url(const QString& APath = QStringLiteral("/")) const;

    std::vector<RecordedRequest> Requests() const;
    RecordedRequest LastRequest() const;
    size_t RequestCount() const;

    httplib::Server& Server() { return FServer; }

private:
    void Dispatch(const httplib::Request& ARequest, httplib::Response& AResponse);

    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
    mutable std::mutex FLock;
    std::vector<RecordedRequest> FRequests;
    std::vector<std::pair<std::string, Handler>> FHandlers;
};

// A loopback port on which nothing listens (bound and released, so connecting is refused).
int UnusedLoopbackPort();
