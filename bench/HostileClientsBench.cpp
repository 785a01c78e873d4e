// A normal client's answer time from the reference server under each hostile client of the
// server's hostile-client tests, beside the same without the attack: an anonymous login and
// the resource description, one after the other, twenty times; the median and the slowest.
// The attackers come from 127.0.0.2 (another host, as the server sees it) and go on for the
// whole measurement; the server runs as its own process (the build's, optimised when this
// program is), started anew for each line.
//
// Usage: bench_HostileClientsBench [attack name...]   (none: all of them)

#include "common/Md5.h"
#include "tools/appserver/SessionStore.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Task(const std::string& AObject, const std::string& AAction, const std::string& AAttrs = {},
    const std::string& AChildren = {})
{
    const QString code = TrustCodeOfText(QString::fromStdString(AObject + AAction));
    return "<" + AObject + (AAction.empty() ? std::string() : " action=\"" + AAction + "\"") + " " + AAttrs
        + " TRUST_CODE=\"" + code.toStdString() + "\" zip_result=\"0\">" + AChildren + "</" + AObject + ">";
}

std::string Encode(const std::string& AText)
{
    std::string out;
    for (const unsigned char c : AText) {
        if (std::isalnum(c)) {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string Form(const std::string& AMethod, qint64 ASession, const std::vector<std::pair<std::string, std::string>>& AFields)
{
    std::string body = "method=" + AMethod + "&sessionid=" + std::to_string(ASession);
    for (const auto& [name, value] : AFields)
        body += "&" + name + "=" + Encode(value);
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string LoginTask()
{
    return Task("SESSIONPROVIDER", "login",
        "LOGIN=\"nobody\" PASSWORD=\"" + PasswordForm(QString()).toStdString() + "\" BUDGET_ID=\"0\" CURDATE=\"2026-12-15\"");
}

// A raw connection from a loopback address of its own.
class TConnection {
public:
    TConnection(int APort, const char* AFrom, int AReceiveBuffer = 0)
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (AReceiveBuffer > 0)
            ::setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &AReceiveBuffer, sizeof AReceiveBuffer);
        sockaddr_in from {};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, AFrom, &from.sin_addr);
        (void)::bind(FSocket, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(APort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FConnected = ::connect(FSocket, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~TConnection() { ::close(FSocket); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    bool Send(const std::string& ABytes) const
    {
        return FConnected && ::send(FSocket, ABytes.data(), ABytes.size(), MSG_NOSIGNAL) == ssize_t(ABytes.size());
    }

    // One whole reply's body (by its length), within AGuard; empty when none came.
    std::string Reply(std::chrono::milliseconds AGuard = 30s)
    {
        std::string got;
        const auto until = Clock::now() + AGuard;
        while (Clock::now() < until) {
            const size_t head = got.find("\r\n\r\n");
            const size_t length = got.find("Content-Length: ");
            if (head != std::string::npos && length != std::string::npos) {
                const size_t size = std::stoul(got.substr(length + 16));
                if (got.size() >= head + 4 + size)
                    return got.substr(head + 4, size);
            }
            pollfd wait {FSocket, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(FSocket, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, size_t(n));
        }
        return {};
    }

private:
    int FSocket = -1;
    bool FConnected = false;
};

struct TServer {
    QTemporaryDir Dir;
    QProcess Process;
    int Port = 0;
    int CorbaPort = 0;

    explicit TServer(const QStringList& AArguments)
    {
        QFile client(Dir.filePath(QStringLiteral("MainController.exe")));
        if (client.open(QIODevice::WriteOnly))
            client.write("the client");
        QFile big(Dir.filePath(QStringLiteral("big.ocx")));
        if (big.open(QIODevice::WriteOnly))
            big.write(QByteArray(1024 * 1024, 'b'));
        Process.setProgram(QStringLiteral(UPDATER_BUILD_DIR "/tools/appserver/appserver"));
        Process.setArguments(QStringList {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--root"),
                                 Dir.path(), QStringLiteral("--corba"), QStringLiteral("127.0.0.1:0")}
            + AArguments);
        Process.setStandardErrorFile(QProcess::nullDevice());
        Process.start();
        Process.waitForReadyRead(10000);
        const QString line = QString::fromLocal8Bit(Process.readLine());
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral(":(\\d+), CORBA on [^:]+:(\\d+)")).match(line);
        Port = match.captured(1).toInt();
        CorbaPort = match.captured(2).toInt();
    }
    ~TServer()
    {
        Process.terminate();
        if (!Process.waitForFinished(10000))
            Process.kill();
    }
};

qint64 PeerSession(int APort, const char* AFrom)
{
    TConnection login(APort, AFrom);
    login.Send(Form("job_process", 0, {{"task", LoginTask()}}));
    const std::string reply = login.Reply();
    const size_t at = reply.find("SESSION_ID=\"");
    return at == std::string::npos ? 0 : std::stoll(reply.substr(at + 12));
}

// Runs on its own threads until AStop.
using TAttack = std::function<void(const TServer& AServer, const std::atomic<bool>& AStop)>;

// AThreads threads, each doing AOne again and again.
TAttack Repeated(int AThreads, std::function<void(const TServer&, int)> AOne)
{
    return [AThreads, AOne](const TServer& AServer, const std::atomic<bool>& AStop) {
        std::vector<std::thread> threads;
        for (int t = 0; t < AThreads; ++t)
            threads.emplace_back([&, t] {
                while (!AStop)
                    AOne(AServer, t);
            });
        for (std::thread& thread : threads)
            thread.join();
    };
}

// Connections opened and held (each with AFirst sent) until AStop.
TAttack Held(int ACount, bool ACorba, std::function<std::string(const TServer&)> AFirst, int AReceiveBuffer = 0)
{
    return [=](const TServer& AServer, const std::atomic<bool>& AStop) {
        const std::string first = AFirst(AServer);
        std::vector<std::unique_ptr<TConnection>> held;
        for (int i = 0; i < ACount && !AStop; ++i) {
            held.push_back(std::make_unique<TConnection>(ACorba ? AServer.CorbaPort : AServer.Port, "127.0.0.2", AReceiveBuffer));
            held.back()->Send(first);
        }
        while (!AStop)
            std::this_thread::sleep_for(20ms);
    };
}

std::string GiopHalfCall()
{
    std::string message = std::string("GIOP\x01\x02\x01\x00", 8);
    const auto put = [](std::string& AOut, uint32_t AValue) {
        for (int i = 0; i < 4; ++i)
            AOut += char((AValue >> (8 * i)) & 0xFF);
    };
    std::string body;
    put(body, 1);
    body += std::string("\x03\0\0\0\0\0\0\0", 8);
    put(body, 14);
    body += "TransactEngine";
    body += std::string(2, '\0');
    put(body, 8);
    body += std::string("process", 8);
    put(body, 0);
    while ((12 + body.size()) % 8 != 0)
        body += '\0';
    put(body, 0);
    put(body, 1000000);
    put(message, uint32_t(body.size() + 1000000));
    return message + body + std::string(20000, '<');
}

struct TCase {
    const char* Name;
    QStringList Arguments;
    TAttack Attack;
};

std::vector<TCase> Cases()
{
    std::vector<TCase> cases;
    cases.push_back({"RangePastTheReply", {}, Repeated(4, [](const TServer& AServer, int) {
        TConnection c(AServer.Port, "127.0.0.2");
        std::string request = Form("job_get_status", 0, {{"job_id", "5"}});
        request.insert(request.find("\r\n") + 2, "Range: bytes=0-65535\r\n");
        c.Send(request);
        c.Reply();
    })});
    cases.push_back({"JobNumberGuessing", {}, Repeated(4, [](const TServer& AServer, int AThread) {
        TConnection c(AServer.Port, "127.0.0.2");
        for (int id = 1 + AThread * 50; id <= 50 + AThread * 50; ++id) {
            c.Send(Form("job_get_status", 0, {{"job_id", std::to_string(id)}}));
            c.Reply();
        }
    })});
    cases.push_back({"JobFlood", {}, Repeated(2, [](const TServer& AServer, int) {
        TConnection c(AServer.Port, "127.0.0.2");
        for (int i = 0; i < 100; ++i) {
            c.Send(Form("job_start", 0, {{"task", Task("CLIENTUPDATE", "get_resource_description")}}));
            c.Reply();
        }
    })});
    cases.push_back({"TaskAmplification", {}, [](const TServer& AServer, const std::atomic<bool>& AStop) {
        std::string chunks;
        for (int i = 0; i < 100; ++i)
            chunks += "<CLIENTUPDATE action=\"get_file\" file_name=\"big.ocx\" offset=\"0\" max_size=\"1048576\"/>";
        const std::string task = Task("TASK", "", {}, chunks);
        const qint64 session = PeerSession(AServer.Port, "127.0.0.2");
        Repeated(6, [&](const TServer& AOn, int) {
            TConnection c(AOn.Port, "127.0.0.2");
            c.Send(Form("job_start", session, {{"task", task}}));
            c.Reply();
        })(AServer, AStop);
    }});
    cases.push_back({"CompareFilesCpu", {QStringLiteral("--threads"), QStringLiteral("2")}, [](const TServer& AServer, const std::atomic<bool>& AStop) {
        std::string resources;
        while (resources.size() < 500 * 1024)
            resources += "<RESOURCE NAME=\"CLIENT\"/><RESOURCE NAME=\"INI\"/>";
        std::string files;
        for (int i = 0; files.size() < 500 * 1024; ++i)
            files += "<FILE NAME=\"stray" + std::to_string(i) + ".txt\" SIZE=\"1\" CRC=\"1\"/>";
        const std::string task = Task("CLIENTUPDATE", "compare_files", {}, "<RESOURCE>" + resources + "</RESOURCE><FILE>" + files + "</FILE>");
        const qint64 session = PeerSession(AServer.Port, "127.0.0.2");
        Repeated(2, [&](const TServer& AOn, int) {
            TConnection c(AOn.Port, "127.0.0.2");
            c.Send(Form("job_process", session, {{"task", task}}));
            c.Reply(120s);
        })(AServer, AStop);
    }});
    cases.push_back({"UnreadReplies", {QStringLiteral("--threads"), QStringLiteral("8")},
        Held(64, false, [](const TServer& AServer) {
            std::string chunks;
            for (int i = 0; i < 8; ++i)
                chunks += "<CLIENTUPDATE action=\"get_file\" file_name=\"big.ocx\" offset=\"0\" max_size=\"1048576\"/>";
            return Form("job_process", PeerSession(AServer.Port, "127.0.0.2"), {{"task", Task("TASK", "", {}, chunks)}});
        }, 4096)});
    cases.push_back({"BodiesOfOneAddress", {}, Held(4, false, [](const TServer&) {
        return std::string("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: 67108864\r\n\r\nfiller=");
    })});
    cases.push_back({"CorbaIdleConnections", {}, Held(2000, true, [](const TServer&) { return std::string(); })});
    cases.push_back({"CorbaHalfRequests", {}, Held(200, true, [](const TServer&) { return GiopHalfCall(); })});
    return cases;
}

struct TTimes {
    double Median = 0;
    double Slowest = 0;
    int Failed = 0;
};

// The normal client: an anonymous login and the resource description, twenty times.
TTimes Measure(int APort)
{
    std::vector<double> times;
    TTimes result;
    for (int i = 0; i < 20; ++i) {
        httplib::Client client("127.0.0.1", APort);
        client.set_connection_timeout(10);
        client.set_read_timeout(10);
        const auto start = Clock::now();
        const auto post = [&](qint64 ASession, const std::string& ATask) {
            const std::string body = "method=job_process&sessionid=" + std::to_string(ASession) + "&task=" + Encode(ATask);
            const httplib::Result reply = client.Post("/", body, "application/x-www-form-urlencoded");
            return reply && reply->status == 200 ? reply->body : std::string();
        };
        const std::string login = post(0, LoginTask());
        const size_t at = login.find("SESSION_ID=\"");
        const std::string description = at == std::string::npos ? std::string()
                                                                 : post(std::stoll(login.substr(at + 12)), Task("CLIENTUPDATE", "get_resource_description"));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (description.find("client_resource_description") == std::string::npos)
            ++result.Failed;
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    result.Median = times[times.size() / 2];
    result.Slowest = times.back();
    return result;
}

TTimes Run(const TCase& ACase, bool AAttacked)
{
    TServer server(ACase.Arguments);
    if (server.Port == 0)
        return {0, 0, 20};
    std::atomic<bool> stop {false};
    std::thread attack;
    if (AAttacked) {
        attack = std::thread([&] { ACase.Attack(server, stop); });
        std::this_thread::sleep_for(1s); // the attack under way
    }
    const TTimes times = Measure(server.Port);
    stop = true;
    if (attack.joinable())
        attack.join();
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList wanted = app.arguments().mid(1);
    std::printf("%-22s %28s %28s\n", "attack", "without: median/slowest ms", "under attack: median/slowest");
    for (const TCase& each : Cases()) {
        if (!wanted.isEmpty() && !wanted.contains(QString::fromLatin1(each.Name)))
            continue;
        const TTimes without = Run(each, false);
        const TTimes with = Run(each, true);
        std::printf("%-22s %18.1f / %7.1f %18.1f / %7.1f%s\n", each.Name, without.Median, without.Slowest, with.Median,
            with.Slowest, with.Failed > 0 ? (" (" + std::to_string(with.Failed) + " of 20 not served)").c_str() : "");
        std::fflush(stdout);
    }
    return 0;
}
