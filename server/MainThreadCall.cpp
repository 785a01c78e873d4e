#include "server/MainThreadCall.h"

#include "common/ENError.h"
#include "common/Log.h"
#include "common/MessageBox.h"
#include "platform/Exceptions.h"

#include <QCoreApplication>
#include <QThread>

#include <mutex>

namespace {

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
    QMetaObject::invokeMethod(app, std::move(guarded), Qt::QueuedConnection);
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
