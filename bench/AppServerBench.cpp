// Chunks per second that the reference server serves to one keep-alive client ("get_file"
// of 100000 bytes, about 133 KB of reply), beside nginx serving a static file of the same
// size over one keep-alive connection; and the Base64 encoder beside Qt's. Then the server
// under hostile clients: a normal client's requests while 100 slow clients hold connections
// open, beside the same without them; and logins with 1,000 and with 40,000 live sessions.
// Both servers run as separate processes on 127.0.0.1, started and stopped here.

#include "tools/appserver/Base64.h"

#include "common/Md5.h"
#include "tools/appserver/SessionStore.h"
#include "tools/appserver/WireRequest.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int ChunkSize = 100000;

struct TBenchState {
    QTemporaryDir Dir;
    QProcess AppServer;
    QProcess Nginx;
    int AppPort = 0;
    int NginxPort = 0;
    qint64 SessionId = 0;
    std::string ChunkBody; // the form of one "get_file" request
    size_t ReplySize = 0;
};

TBenchState* State = nullptr;

std::string Task(const std::string& AObject, const std::string& AAction, const std::string& AAttrs)
{
    const QString code = TrustCodeOfText(QString::fromStdString(AObject + AAction));
    return "<" + AObject + " action=\"" + AAction + "\" " + AAttrs + " TRUST_CODE=\"" + code.toStdString()
        + "\" zip_result=\"1\"/>";
}

int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// A minimal HTTP/1.1 keep-alive client: one send per request, the reply read in large pieces
// into a buffer reused from request to request. A general client library spends more time
// reading a 130 KB reply in small pieces than the servers take to produce it, and the figures
// would be the client's.
class TKeepAliveClient {
public:
    explicit TKeepAliveClient(int APort) : FPort(APort) {}
    ~TKeepAliveClient() { Close(); }
    TKeepAliveClient(const TKeepAliveClient&) = delete;
    TKeepAliveClient& operator=(const TKeepAliveClient&) = delete;

    // Sends the request and reads the whole reply; AStatus and ABodySize describe it. False when
    // the connection failed or the reply is not a plain reply with a length.
    bool Exchange(const std::string& ARequest, int& AStatus, size_t& ABodySize)
    {
        if (FSocket < 0 && !Connect())
            return false;
        if (!SendAll(ARequest))
            return false;
        FBuffer.resize(std::max<size_t>(FBuffer.size(), 256 * 1024));
        size_t have = 0;
        size_t headerEnd = std::string::npos;
        while (headerEnd == std::string::npos) {
            if (!Receive(have))
                return false;
            headerEnd = std::string_view(FBuffer.data(), have).find("\r\n\r\n");
        }
        const std::string_view head(FBuffer.data(), headerEnd);
        if (head.size() < 12 || head.substr(0, 9) != "HTTP/1.1 ")
            return false;
        AStatus = std::atoi(std::string(head.substr(9, 3)).c_str());
        const size_t lengthAt = FindHeader(head, "content-length:");
        if (lengthAt == std::string::npos)
            return false;
        ABodySize = size_t(std::strtoull(head.data() + lengthAt, nullptr, 10));
        const size_t total = headerEnd + 4 + ABodySize;
        if (FBuffer.size() < total)
            FBuffer.resize(total);
        while (have < total) {
            if (!Receive(have))
                return false;
        }
        // Keep-alive without pipelining: nothing may follow the reply.
        FBodyAt = headerEnd + 4;
        FBodySize = ABodySize;
        return have == total;
    }

    // The body of the last reply.
    std::string_view Body() const { return std::string_view(FBuffer.data() + FBodyAt, FBodySize); }

private:
    static size_t FindHeader(std::string_view AHead, std::string_view ALowerName)
    {
        for (size_t line = AHead.find("\r\n"); line != std::string_view::npos; line = AHead.find("\r\n", line + 2)) {
            const std::string_view rest = AHead.substr(line + 2);
            if (rest.size() < ALowerName.size())
                return std::string_view::npos;
            bool same = true;
            for (size_t i = 0; i < ALowerName.size() && same; ++i)
                same = char(std::tolower(static_cast<unsigned char>(rest[i]))) == ALowerName[i];
            if (same)
                return line + 2 + ALowerName.size();
        }
        return std::string_view::npos;
    }

    bool Connect()
    {
        FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FSocket < 0)
            return false;
        const int on = 1;
        setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(FPort));
        if (connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            Close();
            return false;
        }
        return true;
    }

    void Close()
    {
        if (FSocket >= 0)
            close(FSocket);
        FSocket = -1;
    }

    bool SendAll(const std::string& AData)
    {
        for (size_t sent = 0; sent < AData.size();) {
            const ssize_t n = send(FSocket, AData.data() + sent, AData.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                Close();
                return false;
            }
            sent += size_t(n);
        }
        return true;
    }

    bool Receive(size_t& AHave)
    {
        if (AHave == FBuffer.size())
            FBuffer.resize(FBuffer.size() * 2);
        const ssize_t n = recv(FSocket, FBuffer.data() + AHave, FBuffer.size() - AHave, 0);
        if (n <= 0) {
            Close();
            return false;
        }
        AHave += size_t(n);
        return true;
    }

    int FPort;
    int FSocket = -1;
    std::vector<char> FBuffer;
    size_t FBodyAt = 0;
    size_t FBodySize = 0;
};

bool StartAppServer(TBenchState& AState)
{
    QFile file(AState.Dir.filePath(QStringLiteral("chunk.bpl")));
    QByteArray bytes(ChunkSize, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (char& c : bytes)
        c = char(random.bounded(256));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != ChunkSize)
        return false;
    file.close();
    AState.AppServer.setProgram(QStringLiteral(UPDATER_BUILD_DIR "/tools/appserver/appserver"));
    // One address opens the 40,000 anonymous sessions of the login benchmark.
    AState.AppServer.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--root"),
        AState.Dir.path(), QStringLiteral("--max-anonymous-per-peer"), QStringLiteral("100000")});
    AState.AppServer.setStandardErrorFile(QProcess::nullDevice());
    AState.AppServer.start();
    if (!AState.AppServer.waitForStarted() || !AState.AppServer.waitForReadyRead(20000))
        return false;
    const QString line = QString::fromUtf8(AState.AppServer.readLine()).trimmed();
    AState.AppPort = QRegularExpression(QStringLiteral(":(\\d+)$")).match(line).captured(1).toInt();

    httplib::Client client("127.0.0.1", AState.AppPort);
    const std::string login = Task("SESSIONPROVIDER", "login",
        "LOGIN=\"nobody\" PASSWORD=\"" + PasswordForm(QString()).toStdString() + "\" BUDGET_ID=\"0\"");
    const auto reply = client.Post("/", "method=job%5Fprocess&sessionid=0&task=" + PercentEncode(login),
        "application/x-www-form-urlencoded;charset=utf-8");
    if (!reply)
        return false;
    const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("SESSION_ID=\"(\\d+)\"")).match(QString::fromStdString(reply->body));
    AState.SessionId = id.captured(1).toLongLong();
    AState.ChunkBody = "method=job%5Fprocess&sessionid=" + std::to_string(AState.SessionId) + "&task="
        + PercentEncode(Task("CLIENTUPDATE", "get_file", "file_name=\"chunk.bpl\" max_size=\"100000\" offset=\"0\""));
    const auto chunk = client.Post("/", AState.ChunkBody, "application/x-www-form-urlencoded;charset=utf-8");
    if (!chunk || chunk->body.find("part_size=\"100000\"") == std::string::npos)
        return false;
    AState.ReplySize = chunk->body.size();
    return true;
}

bool StartNginx(TBenchState& AState)
{
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (nginx.isEmpty())
        return false;
    QFile reply(AState.Dir.filePath(QStringLiteral("www/chunk.xml")));
    QDir(AState.Dir.path()).mkpath(QStringLiteral("www"));
    QDir(AState.Dir.path()).mkpath(QStringLiteral("logs"));
    if (!reply.open(QIODevice::WriteOnly) || reply.write(QByteArray(qsizetype(AState.ReplySize), 'A')) != qint64(AState.ReplySize))
        return false;
    reply.close();
    AState.NginxPort = FreePort();
    const QString prefix = AState.Dir.path();
    const QString config = QStringLiteral(
        "daemon off;\nmaster_process off;\nworker_processes 1;\npid %1/nginx.pid;\nerror_log %1/logs/error.log;\n"
        "events { worker_connections 64; }\n"
        "http {\n  access_log off;\n  client_body_temp_path %1/tmp_body;\n  proxy_temp_path %1/tmp_proxy;\n"
        "  fastcgi_temp_path %1/tmp_fcgi;\n  uwsgi_temp_path %1/tmp_uwsgi;\n  scgi_temp_path %1/tmp_scgi;\n"
        "  keepalive_requests 1000000;\n  sendfile on;\n  tcp_nodelay on;\n"
        "  server {\n    listen 127.0.0.1:%2;\n    root %1/www;\n  }\n}\n")
                               .arg(prefix)
                               .arg(AState.NginxPort);
    QFile conf(AState.Dir.filePath(QStringLiteral("nginx.conf")));
    if (!conf.open(QIODevice::WriteOnly) || conf.write(config.toUtf8()) < 0)
        return false;
    conf.close();
    AState.Nginx.setProgram(nginx);
    AState.Nginx.setArguments({QStringLiteral("-p"), prefix, QStringLiteral("-e"), prefix + QStringLiteral("/logs/error.log"),
        QStringLiteral("-c"), conf.fileName()});
    AState.Nginx.setStandardOutputFile(QProcess::nullDevice());
    AState.Nginx.setStandardErrorFile(QProcess::nullDevice());
    AState.Nginx.start();
    if (!AState.Nginx.waitForStarted())
        return false;
    httplib::Client client("127.0.0.1", AState.NginxPort);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto got = client.Get("/chunk.xml");
        if (got && got->status == 200)
            return got->body.size() == AState.ReplySize;
        QThread::msleep(20);
    }
    return false;
}

void RunExchanges(benchmark::State& AState, int APort, const std::string& ARequest)
{
    TKeepAliveClient client(APort);
    for (auto _ : AState) {
        int status = 0;
        size_t size = 0;
        if (!client.Exchange(ARequest, status, size) || status != 200 || size != State->ReplySize) {
            AState.SkipWithError("bad reply");
            break;
        }
    }
    AState.SetItemsProcessed(AState.iterations());
    AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(State->ReplySize));
}

void BM_AppServerChunk(benchmark::State& AState)
{
    if (State->AppPort == 0) {
        AState.SkipWithError("appserver did not start");
        return;
    }
    const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(State->AppPort)
        + "\r\nContent-Type: application/x-www-form-urlencoded;charset=utf-8\r\nContent-Length: "
        + std::to_string(State->ChunkBody.size()) + "\r\n\r\n" + State->ChunkBody;
    RunExchanges(AState, State->AppPort, request);
}
// Served chunks per second is a wall-clock rate: the client's own CPU time says nothing of it.
BENCHMARK(BM_AppServerChunk)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

void BM_NginxStaticSameSize(benchmark::State& AState)
{
    if (State->NginxPort == 0) {
        AState.SkipWithError("nginx not available");
        return;
    }
    RunExchanges(AState, State->NginxPort,
        "GET /chunk.xml HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(State->NginxPort) + "\r\n\r\n");
}
BENCHMARK(BM_NginxStaticSameSize)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

std::string FormRequest(const std::string& ABody)
{
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(State->AppPort)
        + "\r\nContent-Type: application/x-www-form-urlencoded;charset=utf-8\r\nContent-Length: "
        + std::to_string(ABody.size()) + "\r\n\r\n" + ABody;
}

// Connections that sent the start of a request and then nothing: each waits for its head
// time-out on the server (10 s, longer than a benchmark run).
std::vector<int> SlowConnections(int ACount)
{
    std::vector<int> sockets;
    for (int i = 0; i < ACount; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(State->AppPort));
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            static const char start[] = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: a";
            (void)send(fd, start, sizeof start - 1, MSG_NOSIGNAL);
        }
        sockets.push_back(fd);
    }
    return sockets;
}

// A session check (no session, a small reply): the request rate of a normal client, with
// range(0) slow clients holding connections meanwhile.
void BM_AppServerBesideSlowClients(benchmark::State& AState)
{
    if (State->AppPort == 0) {
        AState.SkipWithError("appserver did not start");
        return;
    }
    const std::vector<int> slow = SlowConnections(int(AState.range(0)));
    const std::string request = FormRequest("method=job%5Fprocess&sessionid=0&task="
        + PercentEncode(Task("SESSIONPROVIDER", "check_sessions_count", "LOGIN=\"nobody\"")));
    TKeepAliveClient client(State->AppPort);
    for (auto _ : AState) {
        int status = 0;
        size_t size = 0;
        if (!client.Exchange(request, status, size) || status != 200) {
            AState.SkipWithError("bad reply");
            break;
        }
    }
    AState.SetItemsProcessed(AState.iterations());
    for (const int fd : slow)
        close(fd);
}
BENCHMARK(BM_AppServerBesideSlowClients)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

// An anonymous login and the logout of its session, with range(0) other live sessions.
void BM_AppServerLogin(benchmark::State& AState)
{
    if (State->AppPort == 0) {
        AState.SkipWithError("appserver did not start");
        return;
    }
    static int open = 0; // sessions opened by earlier runs stay live
    const std::string login = FormRequest("method=job%5Fprocess&sessionid=0&task="
        + PercentEncode(Task("SESSIONPROVIDER", "login",
            "LOGIN=\"nobody\" PASSWORD=\"" + PasswordForm(QString()).toStdString() + "\" BUDGET_ID=\"0\"")));
    TKeepAliveClient client(State->AppPort);
    int status = 0;
    size_t size = 0;
    for (; open < AState.range(0); ++open) {
        if (!client.Exchange(login, status, size) || status != 200) {
            AState.SkipWithError("login failed while opening the live sessions");
            return;
        }
    }
    const std::string logoutTask = PercentEncode(Task("SESSIONPROVIDER", "logout", ""));
    for (auto _ : AState) {
        if (!client.Exchange(login, status, size) || status != 200) {
            AState.SkipWithError("login failed");
            break;
        }
        const std::string_view body = client.Body();
        const size_t at = body.find("SESSION_ID=\"");
        if (at == std::string_view::npos) {
            AState.SkipWithError("no session in the reply");
            break;
        }
        const std::string id(body.substr(at + 12, body.find('"', at + 12) - at - 12));
        if (!client.Exchange(FormRequest("method=job%5Fprocess&sessionid=" + id + "&task=" + logoutTask), status, size)
            || status != 200) {
            AState.SkipWithError("logout failed");
            break;
        }
    }
    AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_AppServerLogin)->Arg(1000)->Arg(40000)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

void BM_Base64Table(benchmark::State& AState)
{
    const QByteArray bytes(ChunkSize, 'x');
    std::string out;
    for (auto _ : AState) {
        out.clear();
        AppendBase64(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()), out);
        benchmark::DoNotOptimize(out.data());
    }
    AState.SetBytesProcessed(int64_t(AState.iterations()) * ChunkSize);
}
BENCHMARK(BM_Base64Table);

void BM_Base64Qt(benchmark::State& AState)
{
    const QByteArray bytes(ChunkSize, 'x');
    for (auto _ : AState)
        benchmark::DoNotOptimize(bytes.toBase64());
    AState.SetBytesProcessed(int64_t(AState.iterations()) * ChunkSize);
}
BENCHMARK(BM_Base64Qt);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TBenchState state;
    State = &state;
    if (!StartAppServer(state)) {
        state.AppPort = 0;
        std::fprintf(stderr, "appserver could not be started from %s\n", UPDATER_BUILD_DIR);
    } else if (!StartNginx(state)) {
        state.NginxPort = 0;
        std::fprintf(stderr, "nginx is not available: its benchmark is skipped\n");
    }
    std::fprintf(stderr, "one chunk reply: %zu bytes\n", state.ReplySize);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (QProcess* process : {&state.AppServer, &state.Nginx}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(2000);
        }
    }
    return 0;
}
