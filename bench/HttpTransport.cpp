// 1,000 sequential "job_process" requests of 100 KB each over loopback, through each HTTP
// back-end and through curl's own command-line tool (one process, keep-alive, a --next per
// request) against the same server, in one run. Target: INDY reaches at least 80% of curl's
// requests per second.

#include "transport/HTTPConnection.h"
#include "transport/HttpLibIndy.h"
#include "transport/HttpLibWinHttp.h"
#include "transport/HttpRequest.h"

#include "common/MemIniFile.h"

#include "bench/support/CurlTool.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace {

constexpr int Requests = 1000;
constexpr int BodySize = 100 * 1024;

// A loopback HTTP server on its own thread that answers every POST to /app with the same small XML
// reply and adds up the body bytes it received.
class BenchServer {
public:
    BenchServer()
    {
        // The handler runs on the server's threads, not the benchmark's, which is why FBytes is
        // atomic.
        FServer.Post("/app", [this](const httplib::Request& req, httplib::Response& res) {
            FBytes += req.body.size();
            res.set_content("<RESULT ok=\"1\"/>", "text/xml");
        });
        // A count this high lets one kept-alive connection serve all the requests of a run, so
        // connection setup is not timed per request.
        FServer.set_keep_alive_max_count(100000);
        // Without it the reply's header and body wait on each other (Nagle and delayed ACK)
        // on a kept-alive connection, and every client measures 40 ms per request.
        FServer.set_tcp_nodelay(true);
        // The system picks a free port, bound to loopback only; Url builds the address from it.
        FPort = FServer.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks, so it gets its own thread; the loop below waits until the
        // server runs, so no client connects before it accepts.
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        while (!FServer.is_running())
            std::this_thread::yield();
    }
    // Stopping first makes listen_after_bind return, so the join can finish.
    ~BenchServer()
    {
        FServer.stop();
        FThread.join();
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/app").arg(FPort); }
    size_t Bytes() const { return FBytes; }

private:
    httplib::Server FServer;
    std::thread FThread;
    int FPort = 0;
    std::atomic<size_t> FBytes {0};
};

BenchServer& Server()
{
    // One server for every case, started by whichever benchmark asks first and stopped when the
    // program exits.
    static BenchServer server;
    return server;
}

QByteArray Body()
{
    QByteArray body;
    body.reserve(BodySize);
    // Appends whole ITEM elements until at least BodySize bytes are there; left() then cuts to
    // exactly BodySize, so the last element may end mid-tag.
    for (int i = 0; body.size() < BodySize; ++i)
        body += "<ITEM id=\"" + QByteArray::number(i) + "\"/>";
    return body.left(BodySize);
}

// Requests per second of every timed iteration, by case.
std::map<std::string, std::vector<double>> RequestsPerSecond;

// With manual time, the library reports ASeconds as the iteration's time instead of its own clock.
void Record(benchmark::State& AState, const std::string& AName, double ASeconds)
{
    AState.SetIterationTime(ASeconds);
    AState.counters["requests_per_s"] = Requests / ASeconds;
    // Kept by case name so main can average each case's iterations once all have run.
    RequestsPerSecond[AName].push_back(Requests / ASeconds);
}

void Backend(benchmark::State& AState, const std::string& AName)
{
    // Any name other than "INDY" gets the WinHTTP back-end.
    IfxHttpRequestPtr request = CreateHttpRequest(AName == "INDY" ? CreateIndyHttpLib() : CreateWinHttpLib());
    const QByteArray body = Body();
    const QStringList headers {QStringLiteral("method=job_process"), QStringLiteral("sessionid=1")};
    const QString url = Server().Url();
    // The request object is built once, outside the timed loop, so all iterations share it.
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < Requests; ++i) {
            IfxHttpResponsePtr response;
            // A failed request marks the case as failed, but the loop goes on and the iteration's
            // time is still recorded.
            if (!request->Post(url, body, QString(), headers, response))
                AState.SkipWithError("request failed");
        }
        Record(AState, AName, timer.nsecsElapsed() / 1e9);
    }
}

// The whole transport: the binary request with compression of the 100 KB task.
void Connection(benchmark::State& AState, const std::string& AName)
{
    // The connection's settings, built in memory: an HTTP section with the server's URL and the
    // back-end's name.
    TMemIniFile ini = TMemIniFile::FromText(QStringLiteral("[HTTP]\r\nURL=%1\r\nHttpLib=%2\r\n")
                                                .arg(Server().Url(), QString::fromStdString(AName)));
    TfxHTTPConnection connection(&ini);
    const QString task = QString::fromUtf8(Body());
    for (auto _ : AState) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < Requests; ++i) {
            QString data;
            // The reply in data is discarded; only the time taken counts.
            connection.ProcessJob(task, true, data);
        }
        Record(AState, "connection " + AName, timer.nsecsElapsed() / 1e9);
    }
}

void CurlTool(benchmark::State& AState)
{
    // One curl process sends all Requests bodies; the write-out option makes it print, for each
    // transfer, its new connections and its total time.
    const TCurlTool tool(Server().Url().toUtf8(), Body(),
                         {"Content-Type: application/octet-stream", "method: job_process", "sessionid: 1"}, Requests,
                         "write-out = \"%{num_connects} %{time_total}\\n\"\n");
    for (auto _ : AState) {
        QByteArray output;
        const double seconds = tool.Run(&output);
        // A negative time is the tool's failure; returning ends the case, so no later iteration
        // runs.
        if (seconds < 0) {
            AState.SkipWithError("curl failed");
            return;
        }
        Record(AState, "curl", seconds);
        // The tool's own figures per transfer: new connections and time inside the transfer,
        // which leaves out what the tool spends between operations.
        int connects = 0;
        double inTransfers = 0;
        for (const QByteArray& line : output.split('\n')) {
            QList<QByteArray> fields = line.split(' ');
            // Lines without exactly two fields, such as the empty one after the last newline, are
            // skipped.
            if (fields.size() != 2)
                continue;
            connects += fields[0].toInt();
            inTransfers += fields[1].toDouble();
        }
        AState.counters["connections"] = connects;
        AState.counters["in_transfer_requests_per_s"] = Requests / inTransfers;
        RequestsPerSecond["curl in-transfer"].push_back(Requests / inTransfers);
    }
}

} // namespace

// Three iterations per back-end case; with 1,000 requests in 2.5 s an iteration records 400
// requests per second.
BENCHMARK(CurlTool)->Name("curl_tool_1000x100KB")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Backend, indy, std::string("INDY"))->Name("INDY_1000x100KB")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Backend, winhttp, std::string("WINHTTP"))->Name("WINHTTP_1000x100KB")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// The connection cases run once each and take no part in main's summary.
BENCHMARK_CAPTURE(Connection, indy, std::string("INDY"))->Name("connection_INDY_1000x100KB_compressed")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Connection, winhttp, std::string("WINHTTP"))->Name("connection_WINHTTP_1000x100KB_compressed")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Mean of a case's recorded rates; a case with none gives 0.
    auto mean = [](const std::string& AName) {
        const std::vector<double>& values = RequestsPerSecond[AName];
        double sum = 0;
        for (double value : values)
            sum += value;
        return values.empty() ? 0.0 : sum / double(values.size());
    };
    // Printed only when all three cases recorded times: with curl at 500 and INDY at 420 requests
    // per second, INDY shows 84% of curl.
    if (RequestsPerSecond.count("curl") && RequestsPerSecond.count("INDY") && RequestsPerSecond.count("WINHTTP")) {
        double curl = mean("curl");
        std::printf("requests/s, mean of the iterations: curl %.0f, INDY %.0f (%.0f%% of curl, target >= 80%%), "
                    "WINHTTP %.0f (%.0f%% of curl)\n",
                    curl, mean("INDY"), 100 * mean("INDY") / curl, mean("WINHTTP"), 100 * mean("WINHTTP") / curl);
        double transfer = mean("curl in-transfer");
        std::printf("against curl's time inside its transfers only (%.0f requests/s): INDY %.0f%%, WINHTTP %.0f%%\n",
                    transfer, 100 * mean("INDY") / transfer, 100 * mean("WINHTTP") / transfer);
    }
    return 0;
}
