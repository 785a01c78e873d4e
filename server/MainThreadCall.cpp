#include "server/MainThreadCall.h"

#include "common/ENError.h"
#include "common/Log.h"
#include "common/MessageBox.h"
#include "platform/Exceptions.h"

#include <QCoreApplication>
#include <QThread>

#include <deque>
#include <mutex>

namespace {

// The calls wait in this queue; one event per call tells the main thread to take the next
// one. The queue's lock orders what the queuing thread did before the call, in a way thread
// checkers see (the event queue's own locks are not).
std::mutex QueueLock;
std::deque<std::function<void()>> Queued;

// Every queued call posts one request to run the next call of the queue; the request names
// the method, so what travels through Qt's event queue is Qt's own.
class TMainThreadDispatcher : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE void RunNext()
    {
        std::function<void()> call;
        {
            std::lock_guard lock(QueueLock);
            if (Queued.empty())
                return;
            call = std::move(Queued.front());
            Queued.pop_front();
        }
        call();
    }
};

// Lives on the application's thread for the rest of the process.
QObject* Dispatcher(QCoreApplication* AApp)
{
    static QObject* dispatcher = [AApp] {
        auto* created = new TMainThreadDispatcher;
        created->moveToThread(AApp->thread());
        return created;
    }();
    return dispatcher;
}

std::mutex HandlerLock;
TMainThreadExceptionHandler Handler;

void DefaultHandler(std::exception_ptr AError)
{
    try {
        std::rethrow_exception(AError);
    } catch (const EAbort&) {
    } catch (const ENError& E) {
        LogException(E);
        ShowMessageBox(E.Msg(), mbOk | mbIconError);
    } catch (const Exception& E) {
        LogException(E);
        ShowMessageBox(E.Message(), mbOk | mbIconError);
    } catch (const std::exception& E) {
        LogException(E);
        ShowMessageBox(QString::fromLocal8Bit(E.what()), mbOk | mbIconError);
    } catch (...) {
        WriteLog(QStringLiteral("Unknown exception in the main thread"));
    }
}

} // namespace

bool IsMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void PrepareMainThreadCalls()
{
    if (QCoreApplication* app = QCoreApplication::instance(); app && IsMainThread())
        Dispatcher(app);
}

void QueueToMainThread(std::function<void()> ACall)
{
    auto guarded = [call = std::move(ACall)] {
        try {
            call();
        } catch (...) {
            HandleMainThreadException(std::current_exception());
        }
    };
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        guarded();
        return;
    }
    {
        std::lock_guard lock(QueueLock);
        Queued.push_back(std::move(guarded));
    }
    QMetaObject::invokeMethod(Dispatcher(app), "RunNext", Qt::QueuedConnection);
}

TMainThreadExceptionHandler SetMainThreadExceptionHandler(TMainThreadExceptionHandler AHandler)
{
    std::lock_guard lock(HandlerLock);
    return std::exchange(Handler, std::move(AHandler));
}

void HandleMainThreadException(std::exception_ptr AError)
{
    TMainThreadExceptionHandler handler;
    {
        std::lock_guard lock(HandlerLock);
        handler = Handler;
    }
    if (handler)
        handler(AError);
    else
        DefaultHandler(AError);
}

#include "MainThreadCall.moc"
