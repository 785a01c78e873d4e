#include "launch/StartUp.h"

#include "common/AppGlobals.h"
#include "common/ClientIniParams.h"
#include "common/ENError.h"
#include "common/Log.h"
#include "common/MessageBox.h"
#include "common/QvComObj.h"
#include "engine/UpdateEngine.h"
#include "files/UpdaterTransaction.h"
#include "launch/ClientPreparation.h"
#include "launch/Instance.h"
#include "launch/ProgramFolderLock.h"
#include "launch/RunOutcome.h"
#include "launch/Switches.h"
#include "launch/UpdateRun.h"
#include "launch/UpdaterMutex.h"
#include "platform/Exceptions.h"
#include "params/UpdaterParams.h"
#include "platform/Display.h"
#include "platform/NamedMutex.h"
#include "server/NServer.h"
#include "server/NServerErrorHandlers.h"
#include "transport/ServerTransports.h"
#include "ui/MainForm.h"
#include "ui/MessageBoxFrontEnds.h"
#include "ui/ProgressWindows.h"
#include "ui/Translations.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const QString Title = QStringLiteral("Обновление клиентской части");

// The settings window runs the message loop while it is open; without a display nobody could
// use it, so the run ends with a note on standard error instead.
int ShowSettingsWindow()
{
    if (!HasDisplay()) {
        WriteLog(QStringLiteral("Settings window not shown: no display"));
        std::fputs("updater.exe: the settings window needs a display; run with /UPDATEMODE for an update "
                   "without one\n",
                   stderr);
        return 1;
    }
    TMainFormActions actions;
    actions.IsServerActive = [] { return GlobalServer->Active(); };
    actions.OpenServerAndLoadParams = [] {
        GlobalServer->OpenNoBody();
        TUpdateEngine::LoadParamsFromServer();
    };
    actions.RunUpdate = [] { RunUpdate(true); };
    TMainForm form(actions);
    form.show();
    if (TerminateRequested())
        return 0;
    QObject::connect(&form, &QDialog::finished, qApp, &QCoreApplication::quit);
    QApplication::exec();
    return 0;
}

// The connection and the update; the connection is closed on every way out.
int ConnectAndUpdate(bool AUpdateMode)
{
    // The password digest and the ini's own values follow the code page the ini names.
    ApplyPeerCodePage();
    GlobalServer->Init(nullptr);
    struct TCloseConnection {
        ~TCloseConnection()
        {
            WriteLog(QStringLiteral("Connection closing..."));
            GlobalServer->Done();
            WriteLog(QStringLiteral("Connection close: ok"));
        }
    } close;

    bool showWindow = !AUpdateMode;
    try {
        GlobalServer->OpenNoBody();
        TUpdateEngine::LoadParamsFromServer();
    } catch (const EAbort&) {
        // Already answered by the user (or the program is ending): no box of its own.
        SetRunOutcome(TRunOutcome::NoConnection);
        showWindow = true;
    } catch (const std::exception& E) {
        // The user reads the error's words; a server's raw reply goes to the log.
        SetRunOutcome(TRunOutcome::NoConnection);
        LogException(E);
        ShowMessageBox(QStringLiteral("Не удалось подключиться к серверу приложения.\r\r") + ErrorMessage(E), mbIconError);
        showWindow = true;
    }
    ShowProgressWindow = true;
    int code = 0;
    if (showWindow && AUpdateMode && !HasDisplay() && !TerminateRequested()) {
        // Nobody could use the settings window here: the silent course's failure rule gives
        // the client back instead.
        GiveClientBack();
        WriteLog(QStringLiteral("Updater finished"));
        return ExitStatus(RunOutcome());
    }
    if (!showWindow) {
        try {
            RunUpdate(false);
        } catch (const std::exception&) {
            // Reported inside the run.
            showWindow = true;
        }
    }
    if (showWindow && !TerminateRequested())
        code = ShowSettingsWindow();
    WriteLog(QStringLiteral("Updater finished"));
    return code != 0 ? code : ExitStatus(RunOutcome());
}

} // namespace

bool GiveClientBack()
{
    if (!HasSwitch(QStringLiteral("/UPDATEMODE")) || HasDisplay() || TerminateRequested())
        return false;
    RestartClient();
    return true;
}

void InitUpdaterModules()
{
    InitClientModule();
    SwitchList();
    RegisterServerErrorHandlers();
    RegisterServerTransports();
    // Before the event loop runs, quitting it would do nothing.
    SetEndProgramHook([] { EndProgram(); });
    LoadRussianTranslations();
    InstallMessageBoxFrontEnd();
    InstallProgressWindows();
}

void DoneUpdaterModules()
{
    ReleaseProgramFolderLock();
    TUpdaterParams::Done();
    FinalizeInstance();
}

QString CopyClientLibrary(const QString& AProgramFolder)
{
    QString source = AProgramFolder + QStringLiteral("/servintf.dll");
    if (!QFileInfo::exists(source))
        return QString();
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/ClientUpdater-XXXXXX"));
    if (!folder.isValid()) {
        // Any other place in the temporary area is one another local user can write first; the
        // connection then loads the program folder's own library, which a later update may
        // replace by rename without disturbing the mapped one.
        WriteLog(QStringLiteral("No private temporary folder for the client library copy (%1): "
                                "the library of the program folder is used")
                     .arg(folder.errorString()));
        return QString();
    }
    folder.setAutoRemove(false);
    QString copy = folder.filePath(QStringLiteral("servintf.dll.!!!"));
    QFile::copy(source, copy);
    return copy;
}

void RemoveClientLibraryCopy(const QString& ACopy)
{
    if (ACopy.isEmpty())
        return;
    QFile::remove(ACopy);
    QFileInfo info(ACopy);
    if (info.dir().dirName().startsWith(QStringLiteral("ClientUpdater-")))
        QDir().rmdir(info.absolutePath());
}

int StartUpdater()
{
    InitLogFolder();
    // The recovery below logs before the preparation sets the suffix: to the same log.
    LogSuffix = GetSwitchValue(QStringLiteral("/PREFIX"), QString());
    if (!AcquireUpdaterMutex()) {
        if (!TNamedMutex::LockFilePath(UpdaterMutexName()).isEmpty())
            return ExitStatus(TRunOutcome::Busy);
        // Without it updaters of this session are not kept apart; the program folder's lock
        // below still keeps every updater of the folder apart, so the run goes on.
        WriteLog(QStringLiteral("No folder for the session lock (XDG_RUNTIME_DIR unusable, the cache folder of the "
                                "home folder cannot be made): running without it"));
        std::fputs("updater.exe: no folder for the session lock (XDG_RUNTIME_DIR unusable, the cache folder of the "
                   "home folder cannot be made): running without it\n",
                   stderr);
    }
    SetApplicationTitle(Title);
    QApplication::setApplicationDisplayName(Title);
    if (!AcquireProgramFolderLock(ProgramFolder()))
        return 0;
    // Before anything reads or writes the program folder: an update killed half-way is
    // finished or undone first.
    if (!TUpdaterTransaction::RecoverFolder(ProgramFolder()))
        ShowMessageBox(TUpdaterTransaction::UnsettledMessage(ProgramFolder()), mbIconError);
    PrepareClient(ProgramFolder() + u'/' + ClientExeName);
    WriteLog(QStringLiteral("Updater is starting.."));

    QString libraryCopy = CopyClientLibrary(ProgramFolder());
    struct TRemoveCopy {
        const QString& Copy;
        ~TRemoveCopy() { RemoveClientLibraryCopy(Copy); }
    } removeCopy{libraryCopy};
    if (!libraryCopy.isEmpty())
        RegisterLibraryClasses(libraryCopy);

    bool updateMode = HasSwitch(QStringLiteral("/UPDATEMODE"));
    if (!QFileInfo::exists(IniFileName)) {
        ENError error(QStringLiteral("Не найден файл параметров \"") + IniFileName + u'"', -1);
        LogException(error);
        throw error;
    }
    return ConnectAndUpdate(updateMode);
}
