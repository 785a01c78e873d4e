// 1,000 sequential "job_process" requests of 100 KB each against the reference server on
// loopback, through the CORBA transport (the client library "servintf.dll" and the server's
// CORBA endpoint) beside the HTTP transport with its default back-end "INDY", in one run and
// against one server. Two forms: the plain request (HTTP sends it as a form field, CORBA as
// bytes) and with client compression (both send the compressed bytes). Target: CORBA at least
// as many requests per second as HTTP. Beside them the peer of the HTTP row: curl's own
// command-line tool (one process, keep-alive, a --next per request) sending the very form INDY
// sends to the same server. Target: INDY at least 80% of the tool's requests per second.

#include "transport/CorbaIntf.h"
#include "transport/HTTPConnection.h"
#include "transport/HttpParams.h"
#include "transport/HttpRequest.h"

#include "common/Md5.h"
#include "common/MemIniFile.h"
#include "common/QvComObj.h"

#include "bench/support/CurlTool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int Requests = 1000;
constexpr int TaskSize = 100 * 1024;

struct TServer {
    QProcess Process;
    int HttpPort = 0;
    int CorbaPort = 0;
};

TServer& Server()
{
    static std::unique_ptr<TServer> server = [] {
        auto started = std::make_unique<TServer>();
        static QTemporaryDir root;
        started->Process.setStandardErrorFile(QProcess::nullDevice());
        started->Process.start(QStringLiteral(UPDATER_BUILD_DIR "/tools/appserver/appserver"),
                               {QStringLiteral("--root"), root.path(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                QStringLiteral("--corba"), QStringLiteral("127.0.0.1:0")});
        started->Process.waitForReadyRead(20000);
        const QString line = QString::fromUtf8(started->Process.readLine());
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("listening on \\S+:(\\d+), CORBA on \\S+:(\\d+)")).match(line);
        started->HttpPort = match.captured(1).toInt();
        started->CorbaPort = match.captured(2).toInt();
        if (!match.hasMatch())
            std::fprintf(stderr, "appserver did not start: %s\n", line.toLocal8Bit().constData());
        return started;
    }();
    return *server;
}

// A request of 100 KB the server reads whole: the session check of a very long login name.
QString Task()
{
    QString login;
    for (int i = 0; login.size() < TaskSize - 200; ++i)
        login += QStringLiteral("user%1-").arg(i);
    const QString code = TrustCode(QStringLiteral("SESSIONPROVIDER"), [](const QString& AName) {
        return AName == QLatin1String("action") ? QStringLiteral("check_sessions_count") : QString();
    });
    return QStringLiteral("<SESSIONPROVIDER action=\"check_sessions_count\" LOGIN=\"%1\" TRUST_CODE=\"%2\" zip_result=\"0\"/>")
        .arg(login, code);
}

std::map<std::string, std::vector<double>> RequestsPerSecond;

void Run(benchmark::State& AState, INServerConnection& AConnection, const std::string& AName, bool ACompress)
{
    const QString task = Task();
    AConnection.Connect(QStringLiteral("nobody"), false);
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < Requests; ++i) {
            QString reply;
            AConnection.ProcessJob(task, ACompress, reply);
            if (!reply.startsWith(QLatin1String("<SESSIONPROVIDER"))) {
                AState.SkipWithError("unexpected reply");
                return;
            }
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        AState.SetIterationTime(seconds);
        AState.counters["requests_per_s"] = Requests / seconds;
        RequestsPerSecond[AName].push_back(Requests / seconds);
    }
    AConnection.Disconnect();
}

void Corba(benchmark::State& AState, bool ACompress)
{
    if (Server().CorbaPort == 0) {
        AState.SkipWithError("appserver did not start");
        return;
    }
    TMemIniFile ini = TMemIniFile::FromText(QStringLiteral("[CORBA]\r\nServer=127.0.0.1:%1\r\n").arg(Server().CorbaPort));
    TCorbaIntf corba(&ini);
    Run(AState, corba, ACompress ? "CORBA compressed" : "CORBA", ACompress);
}

void Http(benchmark::State& AState, bool ACompress)
{
    if (Server().HttpPort == 0) {
        AState.SkipWithError("appserver did not start");
        return;
    }
    TMemIniFile ini = TMemIniFile::FromText(
        QStringLiteral("[HTTP]\r\nURL=http://127.0.0.1:%1/\r\nHttpLib=INDY\r\n").arg(Server().HttpPort));
    TfxHTTPConnection http(&ini);
    Run(AState, http, ACompress ? "INDY compressed" : "INDY", ACompress);
}

// The form of Http's requests, byte for byte (the session of an anonymous "nobody" is 0).
void CurlTool(benchmark::State& AState)
{
    if (Server().HttpPort == 0) {
        AState.SkipWithError("appserver did not start");
        return;
    }
    TfxHttpParams params;
    params.SetParamValue(QStringLiteral("method"), QStringLiteral("job_process"));
    params.SetParamValue(QStringLiteral("sessionid"), qint64(0));
    params.SetParamValue(QStringLiteral("task"), Task());
    const TCurlTool tool(QStringLiteral("http://127.0.0.1:%1/").arg(Server().HttpPort).toUtf8(), params.GetURLBytes(),
                         {"Content-Type: " + HttpContentType::Form.toUtf8()}, Requests);
    for (auto _ : AState) {
        const double seconds = tool.Run();
        if (seconds < 0) {
            AState.SkipWithError("curl failed");
            return;
        }
        AState.SetIterationTime(seconds);
        AState.counters["requests_per_s"] = Requests / seconds;
        RequestsPerSecond["curl"].push_back(Requests / seconds);
    }
}

double Mean(const std::string& AName)
{
    const std::vector<double>& values = RequestsPerSecond[AName];
    double sum = 0;
    for (double value : values)
        sum += value;
    return values.empty() ? 0.0 : sum / double(values.size());
}

} // namespace

BENCHMARK(CurlTool)->Name("curl_tool_1000x100KB")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Http, plain, false)->Name("INDY_1000x100KB")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Corba, plain, false)->Name("CORBA_1000x100KB")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Http, compressed, true)->Name("INDY_1000x100KB_compressed")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Corba, compressed, true)->Name("CORBA_1000x100KB_compressed")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    RegisterLibraryClasses(QStringLiteral(SERVINTF_DLL));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (RequestsPerSecond.count("INDY") && RequestsPerSecond.count("CORBA"))
        std::printf("requests/s, mean of the iterations: INDY %.0f, CORBA %.0f (%.0f%% of INDY, target >= 100%%)\n",
                    Mean("INDY"), Mean("CORBA"), 100 * Mean("CORBA") / Mean("INDY"));
    if (RequestsPerSecond.count("INDY") && RequestsPerSecond.count("curl"))
        std::printf("requests/s against appserver, mean of the iterations: curl tool %.0f, INDY %.0f (%.0f%% of curl, "
                    "target >= 80%%)\n",
                    Mean("curl"), Mean("INDY"), 100 * Mean("INDY") / Mean("curl"));
    if (RequestsPerSecond.count("INDY compressed") && RequestsPerSecond.count("CORBA compressed"))
        std::printf("with client compression: INDY %.0f, CORBA %.0f (%.0f%% of INDY)\n", Mean("INDY compressed"),
                    Mean("CORBA compressed"), 100 * Mean("CORBA compressed") / Mean("INDY compressed"));
    Server().Process.terminate();
    Server().Process.waitForFinished(10000);
    return 0;
}
