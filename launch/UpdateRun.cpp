#include "launch/UpdateRun.h"

#include "common/AppGlobals.h"
#include "common/ENError.h"
#include "common/Log.h"
#include "common/MessageBox.h"
#include "common/ProgressWindow.h"
#include "engine/UpdateEngine.h"
#include "engine/UpdateFromServer.h"
#include "engine/UpdateFromShare.h"
#include "launch/Instance.h"
#include "launch/RunOutcome.h"
#include "launch/Switches.h"
#include "params/UpdaterParams.h"
#include "platform/Convert.h"
#include "platform/Exceptions.h"
#include "platform/ProcessHandle.h"
#include "platform/SpawnProcess.h"
#include "server/ExecXMLResult.h"

#include <QCoreApplication>
#include <QThread>

namespace {

int WaitStepMs = 0;
QString ClientFolder;

int StepMs()
{
    return WaitStepMs > 0 ? WaitStepMs : 1000;
}

const QString WaitingText = QStringLiteral("Ожидание завершения клиента");

// The server ended the program (error code 8) during the run: the run stops without a box
// of its own, and the silent course gives the client back as after any failure.
void StopForTheServer(bool AUpdateMode)
{
    SetRunOutcome(TRunOutcome::Failed);
    WriteLog(AUpdateMode ? QStringLiteral("Update run stopped by the server (error code 8), the client is started again")
                         : QStringLiteral("Update run stopped by the server (error code 8)"));
    if (AUpdateMode)
        RestartClient();
}

} // namespace

void SetWaitStepMsForTesting(int AMs)
{
    WaitStepMs = AMs;
}

void SetClientFolderForTesting(const QString& AFolder)
{
    ClientFolder = AFolder;
}

TUpdateEnginePtr CreateUpdateEngine(const QString& ASharePath, bool AExShare)
{
    if (!ASharePath.isEmpty())
        return std::make_shared<TUpdateFromShare>(ASharePath, AExShare);
    return std::make_shared<TUpdateFromServer>();
}

QString ChooseSharePath(int AKind, bool AUpdateMode, const QString& APath, const QString& AExPathes,
                        const QString& AUpdateSharePath, const std::function<QString(const QString&)>& ALookup)
{
    switch (AKind) {
    case 1:
        return APath;
    case 4:
        if (AUpdateSharePath.isEmpty() && !AUpdateMode)
            return ALookup(AExPathes);
        return AUpdateSharePath;
    default:
        return QString();
    }
}

void WaitRootProcess()
{
    int pid = StrToInt(GetSwitchValue(QStringLiteral("/ROOTPROCESS"), QStringLiteral("0")));
    if (pid == 0)
        return;
    std::optional<TProcessHandle> process = TProcessHandle::Open(pid);
    if (!process)
        return;
    std::unique_ptr<IProgressWindow> window = CreateProgressWindow();
    window->SetCaption(QStringLiteral("Обновление файлов программы"));
    window->SetStatusText(WaitingText);
    window->SetMax(100);
    window->Show();
    bool ended = false;
    do {
        ended = process->Wait(StepMs());
        window->SetStatus(WaitingText);
        // The session ends: nothing has been touched yet, so the run just stops.
        if (!ended && TerminateRequested())
            throw EAbort();
    } while (!ended && window->Position() < 100);
    if (!ended)
        throw Exception(QStringLiteral("Не дождались завершения родительского процесса"));
}

QStringList RestartArguments()
{
    return SwitchList() << QStringLiteral("/AFTERUPDATE");
}

void RestartClient()
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        QCoreApplication::processEvents();
        if (!IsInstanceRunning())
            break;
        QThread::msleep(StepMs());
        for (int i = 0; i < 101; ++i)
            QCoreApplication::processEvents();
    }
    RemoveSwitch(QStringLiteral("/UPDATEMODE"));
    QString folder = ClientFolder.isEmpty() ? ProgramFolder() : ClientFolder;
    // The result is not looked at: a client that does not start is the user's to see.
    SpawnProcess(folder + u'/' + ClientExeName, RestartArguments());
}

void RunUpdate(bool AInteractive, const TUpdateEngineFactory& AFactory)
{
    bool updateMode = HasSwitch(QStringLiteral("/UPDATEMODE"));
    SetRunOutcome(TRunOutcome::Updated);
    try {
        WriteLog(QStringLiteral("Controller stopping..."));
        WaitRootProcess();
        int kind = UpdaterParams->UpdateKind();
        QString sharePath = ChooseSharePath(kind, updateMode, UpdaterParams->Path(), UpdaterParams->ExPathes(),
                                            GetSwitchValue(QStringLiteral("/UPDATESHAREPATH")),
                                            [](const QString& APathes) { return TUpdateEngine::LookupPath(APathes, false); });
        WriteLog(QStringLiteral("Update kind: ") + QString::number(kind));
        TUpdateEnginePtr engine = AFactory(sharePath, kind == 4);
        engine->BeginUpdate();
        try {
            QStringList names = engine->GetResourceNames();
            names.removeOne(QStringLiteral("UPDATER"));
            engine->Update(names);
        } catch (...) {
            engine->EndUpdate();
            throw;
        }
        engine->EndUpdate();
        if (SessionEnding()) {
            // The session ended while the update finished: the files stand, but nobody is there
            // to read a box, and a client started now would only be killed with the session.
            WriteLog(QStringLiteral("Update run stopped: the session ends"));
            return;
        }
        if (AInteractive)
            ShowMessageBox(QStringLiteral("Процесс обновления завершен"), mbIconInformation);
        if (updateMode)
            RestartClient();
    } catch (const EAbort&) {
        if (ServerEndedProgram() && !SessionEnding()) {
            StopForTheServer(updateMode);
            return;
        }
        if (SessionEnding()) {
            // The end of the session stopped the run: no report, no client to start.
            SetRunOutcome(TRunOutcome::Failed);
            WriteLog(QStringLiteral("Update run stopped: the session ends"));
            return;
        }
        SetRunOutcome(TRunOutcome::NoConnection);
        if (!updateMode)
            throw;
        // The user has answered already (a lost connection not to be restored): no second
        // box, but the client comes back as after any failure of the silent run.
        WriteLog(QStringLiteral("Update run aborted"));
        RestartClient();
    } catch (const std::exception& E) {
        SetRunOutcome(SessionEnding() ? TRunOutcome::Failed : OutcomeOf(E));
        if (SessionEnding()) {
            // A request cut by the end of the session fails like any other: nobody is there
            // to read a report, and no client is to be started.
            LogException(E);
            WriteLog(QStringLiteral("Update run stopped: the session ends"));
            return;
        }
        if (ServerEndedProgram()) {
            // The program is ending at the server's word; what the request's end raised is
            // only its consequence.
            LogException(E);
            StopForTheServer(updateMode);
            return;
        }
        QString report = QStringLiteral("Ошибка в процессе обновления. \n\rТекст ошибки: ") + ErrorMessage(E);
        WriteLog(report);
        ShowMessageBox(report, mbIconError);
        if (!updateMode)
            throw;
        RestartClient();
    }
}
