/*
 * Both dialog methods go through OnMainThread, which runs the dialog directly on the application's
 * thread and otherwise queues it there and blocks until the answer comes back.
 */
#include "ui/QtDialogs.h"

#include "ui/MsgDlg.h"
#include "ui/NErrorDlg.h"

#include <QCoreApplication>
#include <QThread>

namespace {

template <typename F>
int OnMainThread(F AShow)
{
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object there is no thread to queue to, and on the main thread a blocking
    // queued call would wait on itself, so both cases run the dialog here.
    if (!app || QThread::currentThread() == app->thread())
        return AShow();
    // Stays mrCancel if the queued call never runs the lambda.
    int answer = mrCancel;
    QMetaObject::invokeMethod(app, AShow, Qt::BlockingQueuedConnection, &answer);
    return answer;
}

} // namespace

int TQtDialogs::ShowMsgDlg(TMsgDlgType AType, const QString& AMsg, const QString& AInfo, const TMsgDlgButtons& AButtons)
{
    return OnMainThread([&] { return TMsgDlg::ShowDlg(AType, nullptr, AMsg, AInfo, AButtons); });
}

int TQtDialogs::ShowErrorDlg(const TErrorDlgRequest& ARequest)
{
    return OnMainThread([&] { return TNErrorDlg::ShowDlg(ARequest); });
}
