/*
 * Keeps one process-wide registry of server-error handlers keyed by error code, plus a default
 * handler, and defines the program's own three handlers. Handle runs the handler of the error's
 * code first, then the default handler whenever the error is still not marked handled afterwards.
 * Code8Handler and ConnectionLostHandler take the job connection's interactive lock through
 * TInteractiveLock, so only one of their dialogs runs at a time; a handler that cannot get the
 * lock returns without marking the error, and the default handler decides next. Two hooks replace
 * the session check and the program's end.
 */
#include "server/NServerErrorHandlers.h"

#include "common/DialogFrontEnd.h"
#include "common/MessageBox.h"
#include "common/MessageBoxFlags.h"
#include "platform/Exceptions.h"
#include "platform/TerminationSignals.h"
#include "server/NServer.h"

#include <QCoreApplication>

#include <map>
#include <memory>

namespace {

// Made on the first registration; null means nothing is registered, which Handle and HasHandler
// check, and Clear brings it back to null.
std::unique_ptr<std::map<qint64, TNServerResultHandlerProc>> GHandlers;
TNServerResultHandlerProc GDefaultHandler;
std::function<bool(const INServerJobPtr&)> GSessionOpenHook;
std::function<void()> GEndProgram;

// The job's connection's interactive lock, given back however the handler ends.
class TInteractiveLock {
public:
    // FServer is declared before FGranted, so it is already set when FGranted's initialiser reads
    // it. A null job, a job without a server or a lock someone else holds all give false, and the
    // destructor then gives nothing back.
    explicit TInteractiveLock(const INServerJobPtr& AJob)
        : FServer(AJob ? AJob->GetServer() : nullptr)
        , FGranted(FServer && FServer->AcquireInteractive())
    {
    }
    ~TInteractiveLock()
    {
        if (FGranted)
            FServer->EnableInteractive();
    }
    bool Granted() const { return FGranted; }

private:
    TNServer* FServer;
    bool FGranted;
};

// With no hook, the job's connection must be active; a null job or a job without a server counts
// as no session.
bool SessionOpen(const INServerJobPtr& AJob)
{
    if (GSessionOpenHook)
        return GSessionOpenHook(AJob);
    TNServer* server = AJob ? AJob->GetServer() : nullptr;
    return server && server->Active();
}

} // namespace

void TNServerErrorHandlers::RegisterHandler(qint64 ACode, const TNServerResultHandlerProc& AHandler)
{
    if (!GHandlers)
        GHandlers = std::make_unique<std::map<qint64, TNServerResultHandlerProc>>();
    // emplace keeps an existing entry, so the first handler for a code stays and the second call
    // raises.
    if (!GHandlers->emplace(ACode, AHandler).second)
        throw Exception(QStringLiteral("Duplicates not allowed"));
}

void TNServerErrorHandlers::SetDefaultHandler(const TNServerResultHandlerProc& AHandler)
{
    GDefaultHandler = AHandler;
}

void TNServerErrorHandlers::Handle(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo)
{
    Redo = false;
    if (GHandlers) {
        // GetCode's int is widened to match the keys; E_ABORT, -2147467260, fits in an int and so
        // finds ConnectionLostCode.
        const auto handler = GHandlers->find(static_cast<qint64>(AError->GetCode()));
        if (handler != GHandlers->end())
            handler->second(AJob, AError, Redo);
    }
    if (!AError->GetHandled() && GDefaultHandler)
        GDefaultHandler(AJob, AError, Redo);
}

bool TNServerErrorHandlers::HasHandler(qint64 ACode)
{
    return GHandlers && GHandlers->count(ACode) != 0;
}

void TNServerErrorHandlers::Clear()
{
    GHandlers.reset();
    GDefaultHandler = nullptr;
}

void SetSessionOpenHookForTests(const std::function<bool(const INServerJobPtr&)>& AHook)
{
    GSessionOpenHook = AHook;
}

void SetEndProgramHook(const std::function<void()>& AHook)
{
    GEndProgram = AHook;
}

void RegisterServerErrorHandlers()
{
    // Code 8 marks the whole set as present, so a repeated call returns before RegisterHandler
    // could raise "Duplicates not allowed".
    if (TNServerErrorHandlers::HasHandler(8))
        return;
    TNServerErrorHandlers::RegisterHandler(8, Code8Handler);
    TNServerErrorHandlers::RegisterHandler(ConnectionLostCode, ConnectionLostHandler);
    TNServerErrorHandlers::SetDefaultHandler(IgnoreDialogHandler);
}

int ShowServerErrorDlg(const INServerErrorPtr& AError)
{
    return ShowErrorDlg(TErrorDlgRequest{AError->GetResponseData(), AError->GetMessage(), AError->GetExInfo(),
                                         AError->GetIgnorable(), AError->HasIgnoreParams()});
}

void IgnoreDialogHandler(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo)
{
    // A non-ignorable error stays unhandled and is left to the caller.
    if (!AError->GetIgnorable())
        return;
    const int answer = ShowServerErrorDlg(AError);
    // Yes ignores with each entry's parameter; YesToAll passes ACodeOnly, so only the codes are
    // assigned. Any other answer marks the error handled without a redo, which makes the raising
    // path throw EAbort.
    if (answer == mrYes || answer == mrYesToAll) {
        AError->AssignIgnoreParams(AJob, answer == mrYesToAll);
        Redo = true;
    }
    AError->SetHandled(true);
}

void Code8Handler(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo)
{
    // The lock stays held through ReconnectHook and is given back when the handler leaves, an
    // exception included.
    const TInteractiveLock lock(AJob);
    if (!lock.Granted())
        return;
    // Every granted path ends with the error handled, so a declined reconnect reaches a raising
    // caller as EAbort.
    if (ReconnectHook && ReconnectHook()) {
        Redo = true;
    } else if (GEndProgram) {
        GEndProgram();
    } else {
        QCoreApplication::quit();
    }
    AError->SetHandled(true);
}

void ConnectionLostHandler(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo)
{
    // During a login (no session yet) or while another server dialog is open the error goes
    // on to the default handler, and from there to the caller. So it does when the desktop
    // session ends: nobody is left to answer, and the run stops.
    if (!SessionOpen(AJob) || TerminationSignals::Requested())
        return;
    const TInteractiveLock lock(AJob);
    if (!lock.Granted())
        return;
    const int answer = ShowMessageBox(QStringLiteral("Нет соединения с сервером приложений.\r\rПопробовать восстановить?"),
                                      mbYesNo | mbIconError | mbTaskModal | mbUnattendedNo);
    // Only idYes asks for the request again; any other answer still marks the error handled.
    if (answer == idYes)
        Redo = true;
    AError->SetHandled(true);
}
