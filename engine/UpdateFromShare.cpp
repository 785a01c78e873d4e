#include "engine/UpdateFromShare.h"

#include "common/AppGlobals.h"
#include "common/ENError.h"
#include "common/FileUtils.h"
#include "common/Log.h"
#include "engine/ShareComparison.h"
#include "engine/SignedRelease.h"
#include "files/FilesList.h"
#include "files/VersionFiles.h"
#include "files/VersionPlace.h"
#include "platform/Exceptions.h"
#include "platform/FileHelpers.h"
#include "platform/FileOps.h"
#include "platform/Wildcard.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <future>

#include <sys/stat.h>

namespace {

const QString ClientLibraryName = QStringLiteral("servintf.dll");
// Threads that copy while the main thread moves the old versions aside, writes the journal and
// reports progress for the next files.
constexpr int CopyThreads = 2;

} // namespace

TUpdateFromShare::TUpdateFromShare(const QString& AUpdatePath, bool AExShare)
    : FUpdatePath(NormalizePath(AUpdatePath)), FExShare(AExShare)
{
}

TUpdateFromShare::TUpdateFromShare(const QString& AUpdatePath, bool AExShare, const QString& AExePath)
    : TUpdateEngine(AExePath), FUpdatePath(NormalizePath(AUpdatePath)), FExShare(AExShare)
{
}

QString TUpdateFromShare::GetEngineParams()
{
    return QStringLiteral("/UPDATESHAREPATH:") + FUpdatePath;
}

void TUpdateFromShare::RaiseNoFiles() const
{
    RaiseLogged(QStringLiteral("Папка: ") + FUpdatePath + QStringLiteral(" не содержит необходимых файлов."));
}

bool TUpdateFromShare::ShareHasClientLibrary() const
{
    if (FileExists(FUpdatePath + u'/' + ClientLibraryName))
        return true;
    // The share was written for a file system that ignores case: "ServIntf.dll" counts too.
    TWildcard name(ClientLibraryName);
    const QList<TFolderEntry> entries = ListFolder(FUpdatePath);
    for (const TFolderEntry& entry : entries) {
        if (!entry.IsFolder && name.Matches(entry.Name))
            return true;
    }
    return false;
}

void TUpdateFromShare::CompareFolders(const QStringList& AMasks, const THandler& AHandler)
{
    if (FUpdatePath.isEmpty())
        return;
    FIsUpdate = false;
    QString unreachable = QStringLiteral("Указанный путь: ") + FUpdatePath + QStringLiteral(" не доступен. ");
    if (!DirectoryExists(FUpdatePath))
        RaiseLogged(unreachable);
    // A bad mask fails here, before any folder is read or any file touched.
    for (const QString& mask : AMasks) {
        if (!mask.isEmpty())
            TFilesList::MaskParts(mask);
    }

    // The program folder is listed on a second thread while the share is; its own errors come
    // only after the share's, as they would one after the other. Leaving this scope waits for
    // that thread whatever happens.
    QString programFolder = ExeFolder();
    std::future<std::unique_ptr<TFilesList>> localListing = std::async(std::launch::async, [&AMasks, programFolder] {
        auto list = std::make_unique<TFilesList>();
        list->BuildFileList(AMasks, programFolder);
        return list;
    });
    TFilesList share;
    try {
        if (!ShareHasClientLibrary())
            RaiseNoFiles();
        if (!share.BuildFileList(AMasks, FUpdatePath, TFolderLinks::FollowInside))
            RaiseNoFiles();
    } catch (const EOSError& E) {
        // A folder of the share that cannot be read (or a share that went away during the
        // scan): a partial listing would make the update delete what it did not see.
        LogException(E);
        RaiseLogged(unreachable);
    }
    std::unique_ptr<TFilesList> local = localListing.get();
    RaiseOnCaseTwins(share, FUpdatePath);
    RaiseOnCaseTwins(*local, programFolder);

    TShareChanges changes = CompareFileLists(share, *local);
    // A share caught half filled may lack the client: the update never leaves the user without it.
    changes.Delete.removeIf(KeepsClientProgram);
    // Every target is found before the first file is touched: one that cannot be written
    // (through a link, or beside a twin) fails the update with the folder as it was.
    ForgetProgramFiles();
    for (const QString& key : std::as_const(changes.Copy))
        ProgramFile(key);
    for (const QString& key : std::as_const(changes.Delete))
        ProgramFile(key);
    if (FProgForm)
        FProgForm->SetMax(changes.Count());
    for (const QString& key : std::as_const(changes.Copy))
        AHandler(key, actCopy);
    for (const QString& key : std::as_const(changes.Delete))
        AHandler(key, actDelete);
}

void TUpdateFromShare::MarkUpdateNeeded(const QString& AKey, TActionUpdate AAction)
{
    Q_UNUSED(AKey);
    Q_UNUSED(AAction);
    FIsUpdate = true;
}

bool TUpdateFromShare::NeedUpdate()
{
    QStringList masks = GetResourceMasks(FResNames);
    CompareFolders(masks, [this](const QString& AKey, TActionUpdate AAction) { MarkUpdateNeeded(AKey, AAction); });
    return FIsUpdate;
}

void TUpdateFromShare::Update(const QStringList& AResNames)
{
    FProgForm.reset();
    QStringList masks = GetResourceMasks(AResNames);
    struct TCleanup {
        TUpdateFromShare* Engine;
        ~TCleanup()
        {
            Engine->FCopies.reset();
            TUpdaterTransaction::GlobalFreeInstance();
            Engine->FFileProgress.reset();
            Engine->FProgForm.reset();
        }
    } cleanup{this};

    // With the publisher's key, what the share holds is checked against its signed release
    // before any file is touched, and then worked through from that one listing.
    TReleaseGuard release(ExeFolder());
    QList<TReleaseStep> steps;
    if (release.Active()) {
        release.RequireKey();
        TUpdaterTransaction::RecoverFolder(ExeFolder());
        CompareFolders(masks, [&steps](const QString& AKey, TActionUpdate AAction) {
            steps.append(TReleaseStep{AAction == actCopy, AKey, QString()});
        });
        TServedFiles served;
        ReadReleaseFiles(FUpdatePath, served);
        release.Check(served, steps, AResNames, false);
    }

    if (ShowProgressWindow) {
        FProgForm = CreateProgressWindow();
        FProgForm->SetCaption(QStringLiteral("Обновление файлов программы"));
        FProgForm->SetStatusText(QStringLiteral("Процесс обновления.."));
        FProgForm->Show();
        FFileProgress = std::make_unique<TFileProgress>(*FProgForm);
    }
    BeginTransaction();
    try {
        FCopies = std::make_unique<TCopyQueue>(
            CopyThreads, [this](const QString& AKey, const Exception& E) { RaiseCopyFailed(AKey, E); });
        // The window stays alive while the last copies end, and its bar counts a copy once
        // it has ended, so it reaches its end with them.
        FCopies->SetWaitHandler([this] {
            ShowCopyProgress();
            QCoreApplication::processEvents();
            StopWhenTerminating();
        });
        FCopies->SetDoneHandler([this](const QString&) { StepProgress(); });
        if (release.Active()) {
            if (FProgForm)
                FProgForm->SetMax(static_cast<int>(steps.size()));
            for (const TReleaseStep& step : std::as_const(steps))
                ProcessFile(step.Key, step.Copy ? actCopy : actDelete);
        } else {
            CompareFolders(masks, [this](const QString& AKey, TActionUpdate AAction) { ProcessFile(AKey, AAction); });
        }
        FCopies->WaitAll();
        FCopies.reset();
        // What was copied is what will be committed: its hash, not the share's, decides.
        QStringList placed;
        for (const TReleaseStep& step : std::as_const(steps)) {
            if (!step.Copy)
                continue;
            const QString prepared = VersionFiles::NewVersionOf(ProgramFile(step.Key));
            if (TSha256::OfFile(prepared) != release.ExpectedSha256(step.Key)) {
                TUpdaterTransaction::ForceDeleteFile(prepared);
                TReleaseGuard::RaiseContentMismatch(step.Key);
            }
            placed.append(step.Key);
        }
        // A share that leaves files out cannot keep what the release changed or removed.
        if (release.Active()) {
            release.VerifyFolder(placed);
            release.PrepareRecord();
        }
        StopWhenTerminating();
        TUpdaterTransaction::GlobalCommitChanges();
    } catch (...) {
        // No copy may still be running while the old versions are put back.
        FCopies.reset();
        if (TUpdaterTransaction::GlobalRollbackChanges())
            throw;
        // The user learns that the folder is not what it was, and that the next run settles it.
        QString reason;
        try {
            throw;
        } catch (const Exception& E) {
            reason = E.Message() + QStringLiteral("\r\n\r\n");
        } catch (...) {
        }
        RaiseLogged(reason + TUpdaterTransaction::UnsettledMessage(ExeFolder()));
    }
    release.Remember();
}

void TUpdateFromShare::ProcessFile(const QString& AKey, TActionUpdate AAction)
{
    StopWhenTerminating();
    QString status = (AAction == actCopy ? QStringLiteral("Копируется файл: ") : QStringLiteral("Удаляется файл: "))
                     + AKey;
    if (FProgForm) {
        FStepStatus = status;
        // A copy's step is made once it has ended (StepProgress).
        if (AAction == actCopy)
            FProgForm->SetStatusText(status);
        else
            FProgForm->SetStatus(status);
    }
    WriteLog(status);
    if (AAction == actCopy)
        CopyFileFromShare(AKey);
    else
        RenameToDeleted(ProgramFile(AKey));
}

void TUpdateFromShare::StepProgress()
{
    // The bytes of a large copy may stand on the status line: the step ends with the copy's own.
    if (FProgForm)
        FProgForm->SetStatus(FStepStatus.isEmpty() ? FProgForm->StatusText() : FStepStatus);
}

void TUpdateFromShare::ShowCopyProgress()
{
    QString key;
    qint64 size = -1;
    qint64 copied = 0;
    if (!FFileProgress || !FCopies || !FCopies->OldestProgress(key, size, copied) || size < 0)
        return;
    if (key != FFileProgress->Name())
        FFileProgress->Start(key, size, copied);
    else
        FFileProgress->Advance(copied);
}

void TUpdateFromShare::RaiseCopyFailed(const QString& AKey, const Exception& E)
{
    // A copy cut short because the session ends is the run's stop, not a file that failed.
    StopWhenTerminating();
    LogException(E);
    const auto* system = dynamic_cast<const EOSError*>(&E);
    if (system && IsDiskFull(system->ErrorCode()))
        RaiseLogged(DiskFullMessage(ExeFolder()));
    RaiseLogged(QStringLiteral("Не удалось обновить файл: ") + AKey);
}

void TUpdateFromShare::CopyFileFromShare(const QString& AKey)
{
    QString source = TFilesList::KeyToPath(FUpdatePath, AKey);
    QString target = ProgramFile(AKey);
    // Keys come in order, so most files go to the folder of the one before: made once.
    const QString folder = target.left(target.lastIndexOf(u'/'));
    if (folder != FMadeFolder && ForceDirectories(folder))
        FMadeFolder = folder;
    QString prepared = VersionFiles::NewVersionOf(target);
    // The same key twice (overlapping masks): the first copy is looked at only once it ended.
    if (FCopies)
        FCopies->WaitFor(prepared);
    // A new version left by a rolled-back run that still equals the source is used as it is.
    struct stat left {};
    bool skipCopy = ::lstat(QFile::encodeName(prepared).constData(), &left) == 0 && S_ISREG(left.st_mode)
                    && TFileInfo::CompareFilesEquals(source, prepared, false);
    // Whatever stands at the new version's name and is no file of an earlier run stops the
    // update with a message that names it.
    if (!skipCopy)
        VersionPlace::Clear(prepared);
    // A file that replaces another keeps its mode: the share's files may lack the execute bits
    // (filled from an archive, or a mount that gives every file one mode), and a client that
    // lost them could no longer be started.
    struct stat old {};
    const unsigned mode = ::lstat(QFile::encodeName(target).constData(), &old) == 0 && S_ISREG(old.st_mode)
                              ? static_cast<unsigned>(old.st_mode & 0777)
                              : 0;
    RenameToDeleted(target);
    if (!skipCopy && FCopies) {
        FCopies->Add(source, prepared, AKey, mode);
    } else {
        try {
            if (!skipCopy)
                FileOps::CopyFile(source, prepared, mode);
            else if (mode != 0 && ::chmod(QFile::encodeName(prepared).constData(), mode) != 0)
                throw EOSError::FromErrno(errno);
        } catch (const Exception& E) {
            RaiseCopyFailed(AKey, E);
        }
        StepProgress();
    }
    TUpdaterTransaction::GlobalAddChange(prepared, actCopy);
}
