#include "tools/appserver/HttpListener.h"

#include "common/Compression.h"
#include "tools/appserver/ConnectionDrop.h"
#include "tools/appserver/Dispatcher.h"
#include "tools/appserver/FaultRules.h"
#include "tools/appserver/LogText.h"
#include "tools/appserver/LogTime.h"
#include "tools/appserver/ServerFault.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::mutex LogLock;

void AppendNumber(long long AValue, std::string& AOut)
{
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, AValue);
    AOut.append(digits, end);
}

// One line per request: time, peer, path, method (and task), session, status, reply size and
// time taken; each part put in place, so that no text a client sent is taken for a part.
void LogLine(const httplib::Request& ARequest, const TPreparedRequest& APrepared, int AStatus, size_t ABytes,
    std::chrono::steady_clock::time_point AStart, const QString& ANote)
{
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - AStart).count();
    thread_local std::string line;
    line.clear();
    AppendLogTimeNow(line);
    line += ' ';
    AppendLogText(ARequest.remote_addr, line);
    line += ':';
    AppendNumber(ARequest.remote_port, line);
    line += " POST ";
    AppendLogText(ARequest.path, line);
    line += ' ';
    AppendLogText(APrepared.Wire.Method.empty() ? std::string_view("-") : std::string_view(APrepared.Wire.Method), line);
    if (!APrepared.Object.isEmpty()) {
        line += ' ';
        const QByteArray label = RequestLabel(APrepared).toUtf8();
        AppendLogText(std::string_view(label.constData(), size_t(label.size())), line);
    }
    line += APrepared.Wire.SessionId != 0 ? " session=yes -> " : " session=no -> ";
    AppendNumber(AStatus, line);
    line += ' ';
    AppendNumber((long long)ABytes, line);
    line += " bytes ";
    const QByteArray taken = QByteArray::number(ms, 'f', 2);
    line.append(taken.constData(), size_t(taken.size()));
    line += " ms";
    if (!ANote.isEmpty()) {
        const QByteArray note = ANote.toUtf8();
        line += " [";
        line.append(note.constData(), size_t(note.size()));
        line += ']';
    }
    line += '\n';
    std::lock_guard<std::mutex> lock(LogLock);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Per connection thread; the reply is sent from here after the handler returned.
thread_local std::string ReplyBuffer;

} // namespace

// The library's reading and writing of one request, on a stream the front collected.
//
// The library writes a reply from a content provider only while it counts itself running,
// which it does inside its own accept loop. That loop runs here on a descriptor that never
// becomes ready, so it accepts nothing (the front owns the connections) and starts no task.
class TLibraryServer : public httplib::Server {
public:
    TLibraryServer()
    {
        new_task_queue = [] { return new TNoTasks; };
        set_idle_interval(1);
    }

    void Start()
    {
        FIdle = ::eventfd(0, EFD_CLOEXEC);
        svr_sock_ = FIdle;
        FLoop = std::thread([this] { listen_after_bind(); });
        while (!is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void Finish()
    {
        if (!FLoop.joinable())
            return;
        // Taken back from the loop before it wakes, the descriptor is this thread's alone: the
        // loop, ready at last, finds no socket to accept on and ends without closing anything,
        // and the descriptor is closed here once the loop has ended. Left to the loop, its
        // close came after this thread's write only through the kernel's wake-up, an order
        // nothing in the program states.
        svr_sock_ = INVALID_SOCKET;
        const uint64_t one = 1;
        (void)::write(FIdle, &one, sizeof one);
        FLoop.join();
        ::close(FIdle);
        FIdle = -1;
    }

    bool Serve(httplib::Stream& AStream)
    {
        bool closed = false;
        const bool written = process_request(AStream, false, closed, {});
        return written && !closed;
    }

private:
    struct TNoTasks : httplib::TaskQueue {
        void enqueue(std::function<void()>) override {}
        void shutdown() override {}
    };
    std::thread FLoop;
    int FIdle = -1;
};

THttpListener::THttpListener(TDispatcher& ADispatcher, TFaultRules& AFaults, const THttpLimits& ALimits)
    : FDispatcher(ADispatcher)
    , FFaults(AFaults)
    , FServer(std::make_unique<TLibraryServer>())
    , FFront(ALimits, [this](httplib::Stream& AStream) { return FServer->Serve(AStream); })
{
    FServer->set_payload_max_length(ALimits.MaxBody);
    // Announced with every kept-alive reply; the front closes an idle connection after it.
    FServer->set_keep_alive_timeout(std::max<time_t>(1,
        time_t(std::chrono::duration_cast<std::chrono::seconds>(ALimits.KeepAlive).count())));
    // A handler with a content reader, so that the library leaves the body alone: the front
    // has collected it already (the library's own form reading would also refuse bodies over
    // 8 KB, and a task in a form, a long file list without client compression, is often larger).
    FServer->Post(".*", [this](const httplib::Request& ARequest, httplib::Response& AResponse,
                            const httplib::ContentReader& AReader) {
        const auto start = std::chrono::steady_clock::now();
        // The front collected the body already; taking it spares a copy.
        (void)AReader;
        std::string body = THttpFront::TakeBody();
        std::string& out = ReplyBuffer;
        out.clear();
        if (out.capacity() > 4 * 1024 * 1024)
            out.shrink_to_fit(); // a huge reply does not pin its memory to the thread
        TPreparedRequest prepared;
        QString note;
        const TFaultRule* transportRule = nullptr;
        TReplyInfo info;
        bool preparedOk = false;
        try {
            if (body.size() > MaxRequestText)
                throw EServerFault(ServerCode::BadRequest, QStringLiteral("Запрос слишком велик"));
            TWireRequest wire = DecodeWireRequest(ARequest.get_header_value("Content-Type"),
                ARequest.get_header_value("method"), ARequest.get_header_value("sessionid"), std::move(body));
            std::string().swap(body); // decoded: the raw body is no longer needed while the task runs
            wire.Peer = ARequest.remote_addr;
            FDispatcher.Prepare(std::move(wire), prepared);
            transportRule = FFaults.Take(false, QString::fromStdString(prepared.Wire.Method), prepared.Object,
                prepared.Action);
            preparedOk = true;
        } catch (const EServerFault& fault) {
            out = ErrorReplyText(fault);
            note = QStringLiteral("bad request");
        }
        if (transportRule != nullptr) {
            note = QStringLiteral("fault: ") + transportRule->Source;
            switch (transportRule->Kind) {
            case TFaultKind::Http500:
                AResponse.status = 500;
                AResponse.set_content("Internal Server Error", "text/plain");
                LogLine(ARequest, prepared, 500, 0, start, note);
                return;
            case TFaultKind::Redirect:
                AResponse.set_redirect(transportRule->Location.toStdString(), transportRule->Status);
                LogLine(ARequest, prepared, transportRule->Status, 0, start, note);
                return;
            case TFaultKind::CloseBefore:
                DropConnection(ARequest.local_port, ARequest.remote_addr, ARequest.remote_port);
                AResponse.status = 500;
                LogLine(ARequest, prepared, 0, 0, start, note);
                return;
            case TFaultKind::Delay:
                std::this_thread::sleep_for(std::chrono::milliseconds(transportRule->Millis));
                break;
            default:
                break;
            }
        }
        if (preparedOk) {
            FDispatcher.Execute(prepared, transportRule && transportRule->Kind == TFaultKind::LongJob ? transportRule : nullptr,
                out, info);
            if (note.isEmpty() && (out.rfind("error:", 0) == 0 || out.rfind("QEB-", 0) == 0))
                note = QStringLiteral("error reply");
        }
        if (info.ZipAsked && info.MayCompress && out.size() > size_t(Compression::Threshold)) {
            QByteArray bytes = QByteArray::fromStdString(out);
            CompressIfLarge(bytes);
            out.assign(bytes.constData(), size_t(bytes.size()));
        }
        const bool cut = transportRule != nullptr
            && (transportRule->Kind == TFaultKind::CloseMid || transportRule->Kind == TFaultKind::StallMid);
        const int silenceMs = transportRule != nullptr && transportRule->Kind == TFaultKind::StallMid ? transportRule->Millis : 0;
        const size_t length = out.size();
        AResponse.set_content_provider(length, IsCompressed(QByteArray::fromRawData(out.data(), qsizetype(std::min<size_t>(out.size(), 6))))
                ? "application/octet-stream" : "text/xml; charset=utf-8",
            [cut, silenceMs, length](size_t AOffset, size_t ALength, httplib::DataSink& ASink) {
                // Never a byte past this request's own reply: the buffer beyond it holds
                // earlier replies of this thread, other clients' among them.
                if (AOffset > length || ReplyBuffer.size() < length)
                    return false;
                if (cut) {
                    // Half the reply, (silence,) then the connection ends.
                    const size_t half = length / 2;
                    if (AOffset < half)
                        ASink.write(ReplyBuffer.data() + AOffset, half - AOffset);
                    THttpFront::FlushReply(); // the client has what it gets before the silence
                    std::this_thread::sleep_for(std::chrono::milliseconds(silenceMs));
                    return false;
                }
                return ASink.write(ReplyBuffer.data() + AOffset, std::min(ALength, length - AOffset));
            });
        LogLine(ARequest, prepared, 200, length, start, note);
    });
}

THttpListener::~THttpListener()
{
    FServer->Finish();
}

int THttpListener::Bind(const QString& AHost, int APort)
{
    return FFront.Bind(AHost, APort);
}

void THttpListener::Run()
{
    FServer->Start();
    FFront.Run();
    FServer->Finish();
}

void THttpListener::Stop()
{
    FFront.Stop();
}
