#include "files/UpdaterTransaction.h"

#include "common/ENError.h"
#include "common/Log.h"
#include "files/TargetPaths.h"
#include "platform/Exceptions.h"
#include "platform/FileHelpers.h"
#include "platform/FileOps.h"

#include <QFile>

#include <cctype>
#include <cerrno>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<TUpdaterTransaction> TUpdaterTransaction::FInstance;

namespace {

std::function<void()>& StepHook()
{
    static std::function<void()> hook;
    return hook;
}

// Version 2 names files relative to the journal's folder, escaped; version 1 (absolute names,
// as written) is still read, for a journal left by an earlier build.
const QByteArray JournalHeader = "updater-journal 2";
const QByteArray JournalHeaderV1 = "updater-journal 1";
const QByteArray TagDelete = "del ";
const QByteArray TagCopy = "new ";
const QByteArray MarkCommit = "commit";
const QByteArray MarkRenamed = "renamed";

QString JournalPath(const QString& AFolder)
{
    return AFolder + u'/' + TUpdaterTransaction::JournalFileName();
}

// "%", every byte below 0x21 and 0x7F as "%" and two hexadecimal digits: a line feed, a blank
// or a control character in a name never changes how the line reads.
QByteArray Escape(const QByteArray& AName)
{
    QByteArray result;
    result.reserve(AName.size());
    for (char c : AName) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == '%' || byte < 0x21 || byte == 0x7F) {
            result += '%';
            result += QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
        } else {
            result += c;
        }
    }
    return result;
}

bool Unescape(const QByteArray& AText, QByteArray& AName)
{
    AName.clear();
    for (qsizetype i = 0; i < AText.size(); ++i) {
        if (AText[i] != '%') {
            AName += AText[i];
            continue;
        }
        if (i + 2 >= AText.size() || !std::isxdigit(static_cast<unsigned char>(AText[i + 1]))
            || !std::isxdigit(static_cast<unsigned char>(AText[i + 2])))
            return false;
        AName += static_cast<char>(AText.mid(i + 1, 2).toInt(nullptr, 16));
        i += 2;
    }
    return true;
}

// A relative name that stays inside its folder: no leading "/", no empty, "." or ".." part.
bool StaysInside(const QString& ARelative)
{
    if (ARelative.isEmpty() || ARelative.contains(QChar(0)))
        return false;
    const QStringList parts = ARelative.split(u'/', Qt::KeepEmptyParts);
    for (const QString& part : parts) {
        if (part.isEmpty() || part == u'.' || part == QLatin1String(".."))
            return false;
    }
    return true;
}

void LogRenameFailure(const QString& AFrom, const QString& ATo, int AErrorCode)
{
    WriteLog(QStringLiteral("Cannot rename %1 to %2: %3").arg(AFrom, ATo, SysErrorMessage(AErrorCode)));
}

bool Move(const QString& AFrom, const QString& ATo)
{
    if (FileOps::RenameNoReplace(AFrom, ATo))
        return true;
    LogRenameFailure(AFrom, ATo, errno);
    return false;
}

// The second name a rename cut between its link and its unlink left (see RenameNoReplace).
bool RemoveSecondName(const QString& APath)
{
    if (FileOps::DeleteFile(APath))
        return true;
    WriteLog(QStringLiteral("Cannot delete %1: %2").arg(APath, SysErrorMessage(errno)));
    return false;
}

// A target that the commit swapped in goes back to its new version's name.
bool PutNewVersionBack(const QString& ATarget)
{
    if (!PathExists(ATarget))
        return true;
    const QString prepared = VersionFiles::NewVersionOf(ATarget);
    if (PathExists(prepared)) {
        // The target was not swapped in (it is the old version, put back already), unless both
        // names are one file: the swap was cut between its two halves.
        return !FileOps::SameFile(ATarget, prepared) || RemoveSecondName(ATarget);
    }
    return Move(ATarget, prepared);
}

// An old version moved aside takes its target's name again.
bool PutOldVersionBack(const QString& AOld)
{
    if (!PathExists(AOld))
        return true;
    const QString target = VersionFiles::TargetOf(AOld);
    if (PathExists(target)) {
        if (FileOps::SameFile(AOld, target))
            return RemoveSecondName(AOld);
        LogRenameFailure(AOld, target, EEXIST);
        return false;
    }
    return Move(AOld, target);
}

void DeleteOldVersion(const QString& AOld)
{
    try {
        TUpdaterTransaction::ForceDeleteFile(AOld);
    } catch (const Exception& E) {
        // The new version is in place: an old one left behind is litter, never listed.
        WriteLog(QStringLiteral("Cannot delete the old version %1: %2").arg(AOld, E.Message()));
    }
}

} // namespace

TUpdaterTransaction::TUpdaterTransaction(const QString& AJournalFolder)
    : FJournalFolder(AJournalFolder)
{
}

TUpdaterTransaction::~TUpdaterTransaction() = default;

QString TUpdaterTransaction::UnsettledMessage(const QString& AFolder)
{
    return QStringLiteral("Не все файлы папки %1 удалось вернуть на место. "
                          "Запустите обновление ещё раз: оно завершит восстановление.")
        .arg(AFolder);
}

QString TUpdaterTransaction::BusyMessage(const QString& AFolder)
{
    return QStringLiteral("Папку %1 сейчас обновляет другая программа обновления.").arg(AFolder);
}

QString TUpdaterTransaction::LockFailedMessage(const QString& AFolder, const QString& AReason)
{
    return QStringLiteral("Не удалось заблокировать папку %1: %2").arg(AFolder, AReason);
}

void TUpdaterTransaction::SetStepHookForTesting(std::function<void()> AHook)
{
    StepHook() = std::move(AHook);
}

void TUpdaterTransaction::Step()
{
    if (StepHook())
        StepHook()();
}

void TUpdaterTransaction::GlobalInitInstance(const QString& AJournalFolder)
{
    FInstance.reset();
    std::unique_ptr<TFolderLock> lock;
    if (!AJournalFolder.isEmpty()) {
        lock = std::make_unique<TFolderLock>(AJournalFolder, LockFileName());
        const TFolderLock::TState state = lock->TryAcquire();
        if (state != TFolderLock::TState::Held) {
            QString message = BusyMessage(AJournalFolder);
            if (state == TFolderLock::TState::Failed)
                message = LockFailedMessage(AJournalFolder, lock->ErrorText());
            ENError E(message, -1);
            LogException(E);
            throw E;
        }
        const TRecovery recovery = Recover(AJournalFolder);
        if (recovery != TRecovery::Settled) {
            ENError E(recovery == TRecovery::Foreign ? ForeignJournalMessage(AJournalFolder) : UnsettledMessage(AJournalFolder), -1);
            LogException(E);
            throw E;
        }
    }
    FInstance = std::make_unique<TUpdaterTransaction>(AJournalFolder);
    FInstance->FLock = std::move(lock);
}

void TUpdaterTransaction::GlobalFreeInstance()
{
    FInstance.reset();
}

bool TUpdaterTransaction::HasInstance()
{
    return FInstance != nullptr;
}

TUpdaterTransaction* TUpdaterTransaction::GetInstance()
{
    if (!FInstance)
        FInstance = std::make_unique<TUpdaterTransaction>();
    return FInstance.get();
}

void TUpdaterTransaction::GlobalBeginChange(const QString& AFileName, TActionUpdate AAction)
{
    if (FInstance)
        FInstance->BeginChange(AFileName, AAction);
}

void TUpdaterTransaction::GlobalAddChange(const QString& AFileName, TActionUpdate AAction)
{
    if (FInstance)
        FInstance->AddChange(AFileName, AAction);
}

void TUpdaterTransaction::GlobalCommitChanges()
{
    GetInstance()->CommitChanges();
}

bool TUpdaterTransaction::GlobalRollbackChanges()
{
    return GetInstance()->RollbackChanges();
}

QByteArray TUpdaterTransaction::JournalLine(const QByteArray& ATag, const QString& AFileName) const
{
    const QString prefix = FJournalFolder + u'/';
    const QString relative = AFileName.startsWith(prefix) ? AFileName.mid(prefix.size()) : QString();
    if (!StaysInside(relative)) {
        // Recovery could not act on it, so the change is not made.
        throw ENError(QStringLiteral("Файл %1 лежит вне папки %2").arg(AFileName, FJournalFolder), -1);
    }
    return ATag + Escape(QFile::encodeName(relative));
}

void TUpdaterTransaction::Journal(const QByteArray& ALine, bool ASync)
{
    if (FJournalFolder.isEmpty())
        return;
    QString path = JournalPath(FJournalFolder);
    if (!JournalExists()) {
        // Never another run's journal: whatever it records was settled before this one began.
        TFileDescriptor file(FileOps::CreateForAppend(path));
        try {
            FileOps::Append(file.Get(), path, JournalHeader + '\n' + ALine + '\n', true);
            // The journal's own name must survive a power loss as well as its lines.
            FileOps::SyncFolder(FJournalFolder);
        } catch (...) {
            // A full disk: nothing was changed yet, so no journal may stay behind to be taken
            // for an interrupted run's.
            file.Close();
            if (!FileOps::DeleteFile(path))
                WriteLog(QStringLiteral("Cannot delete the update journal %1: %2").arg(path, SysErrorMessage(errno)));
            throw;
        }
        FJournalFile = std::move(file);
    } else {
        FileOps::Append(FJournalFile.Get(), path, ALine + '\n', ASync);
    }
    Step();
}

void TUpdaterTransaction::RemoveJournal() noexcept
{
    if (!JournalExists())
        return;
    FJournalFile.Close();
    QString path = JournalPath(FJournalFolder);
    if (!FileOps::DeleteFile(path))
        WriteLog(QStringLiteral("Cannot delete the update journal %1: %2").arg(path, SysErrorMessage(errno)));
    Step();
}

void TUpdaterTransaction::BeginChange(const QString& AFileName, TActionUpdate AAction)
{
    // Only a file moved aside must be known before it moves: a new version is harmless on disk
    // until the commit, whose marker is written after every new version was recorded.
    if (AAction == actDelete && !FJournalFolder.isEmpty())
        Journal(JournalLine(TagDelete, AFileName), true);
}

void TUpdaterTransaction::AddChange(const QString& AFileName, TActionUpdate AAction)
{
    if (FChangesList.count(AFileName))
        return;
    if (AAction == actCopy && !FJournalFolder.isEmpty())
        Journal(JournalLine(TagCopy, AFileName), false);
    FChangesList.emplace(AFileName, AAction);
    if (AAction != actCopy || FJournalFolder.isEmpty())
        Step();
}

void TUpdaterTransaction::CommitChanges()
{
    if (JournalExists()) {
        // New versions reach the disk before any of them takes its target's name: these files
        // alone, not whatever else waits to be written on the same file system.
        QStringList prepared;
        for (const auto& [name, action] : FChangesList) {
            if (action == actCopy)
                prepared.append(name);
        }
        FileOps::FlushFiles(prepared);
        Journal(MarkCommit, true);
    }
    for (const auto& [name, action] : FChangesList) {
        if (action != actCopy)
            continue;
        QString target = TargetOf(name);
        if (!FileOps::RenameNoReplace(name, target)) {
            LogRenameFailure(name, target, errno);
            ENError E(QStringLiteral("Не удалось скопировать файл: ") + target, -1);
            LogException(E);
            throw E;
        }
        FCommitedChanges.emplace(target, actCopy);
        Step();
    }
    if (JournalExists()) {
        // The new names, and the old versions' moves aside, are durable before the journal
        // says the renames are done: the folders that hold them.
        std::set<QString> folders;
        for (const auto& [name, action] : FChangesList)
            folders.insert(name.left(name.lastIndexOf(u'/')));
        for (const QString& folder : folders)
            FileOps::SyncFolder(folder);
        Journal(MarkRenamed, true);
    }
    // Every new file is in place now: the update has happened. An old version that cannot be
    // deleted is only left behind; raising here would make the caller roll back over old
    // versions already deleted, and lose those files.
    for (const auto& [name, action] : FChangesList) {
        if (action != actDelete)
            continue;
        DeleteOldVersion(name);
        Step();
    }
    RemoveJournal();
}

bool TUpdaterTransaction::RollbackChanges() noexcept
{
    bool settled = true;
    for (const auto& [target, action] : FCommitedChanges) {
        Q_UNUSED(action);
        settled = PutNewVersionBack(target) && settled;
        Step();
    }
    for (const auto& [name, action] : FChangesList) {
        if (action != actDelete)
            continue;
        settled = PutOldVersionBack(name) && settled;
        Step();
    }
    if (settled) {
        RemoveJournal();
    } else if (JournalExists()) {
        // The journal still records every file; the next run in the folder settles the rest.
        WriteLog(QStringLiteral("Rollback incomplete, the update journal stays in %1").arg(FJournalFolder));
        FJournalFile.Close();
    }
    return settled;
}

void TUpdaterTransaction::ForceDeleteFile(const QString& AFileName)
{
    if (!FileOps::ClearReadOnly(AFileName))
        throw EOSError::FromErrno(errno);
    FileOps::DeleteFile(AFileName);
}

QString TUpdaterTransaction::ForeignJournalMessage(const QString& AFolder)
{
    return QStringLiteral("В папке %1 под именем журнала обновления %2 лежит то, что эта программа обновления не записывала. "
                          "Проверьте файлы программы в папке, переместите или удалите %2 и запустите обновление ещё раз.")
        .arg(AFolder, JournalFileName());
}

bool TUpdaterTransaction::RecoverFolder(const QString& AFolder) noexcept
{
    return Recover(AFolder) == TRecovery::Settled;
}

TUpdaterTransaction::TRecovery TUpdaterTransaction::Recover(const QString& AFolder) noexcept
{
    const QString path = JournalPath(AFolder);
    if (!PathExists(path))
        return TRecovery::Settled;
    // A live run's journal looks just like a killed one's; only its lock tells them apart.
    TFolderLock lock(AFolder, LockFileName());
    switch (lock.TryAcquire()) {
    case TFolderLock::TState::Held:
        break;
    case TFolderLock::TState::Busy:
        WriteLog(QStringLiteral("Update journal %1 left as it is: another process is updating %2").arg(path, AFolder));
        return TRecovery::Unsettled;
    case TFolderLock::TState::Failed:
        WriteLog(QStringLiteral("Update journal %1 left as it is: cannot lock %2: %3")
                     .arg(path, lock.FilePath(), lock.ErrorText()));
        return TRecovery::Unsettled;
    }
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return TRecovery::Settled;
    if (!S_ISREG(st.st_mode)) {
        // Never a journal of ours: an empty folder holds nothing to settle, anything else is
        // another's, and only its owner or the user may decide what becomes of it.
        if (S_ISDIR(st.st_mode) && ::rmdir(QFile::encodeName(path).constData()) == 0) {
            WriteLog(QStringLiteral("Empty folder removed in place of the update journal %1").arg(path));
            return TRecovery::Settled;
        }
        WriteLog(QStringLiteral("Update journal %1 left as it is: not a file of ours").arg(path));
        return TRecovery::Foreign;
    }
    QByteArray content;
    try {
        content = ReadFileBytes(path);
    } catch (const Exception& E) {
        WriteLog(QStringLiteral("Cannot read the update journal %1: %2").arg(path, E.Message()));
        return TRecovery::Unsettled;
    }
    QList<QByteArray> lines = content.split('\n');
    // The last piece has no line end: a write cut short by the kill, never acted upon.
    lines.removeLast();
    bool version1 = false;
    if (!lines.isEmpty()) {
        version1 = lines.first() == JournalHeaderV1;
        if (!version1 && lines.first() != JournalHeader) {
            WriteLog(QStringLiteral("Unknown update journal %1 left as it is").arg(path));
            return TRecovery::Foreign;
        }
        lines.removeFirst();
    }

    const QString prefix = AFolder + u'/';
    // The file a line names, or empty when the line is refused.
    auto named = [&](const QByteArray& ALine, const QByteArray& ATag, const QString& ASuffix) {
        QString relative;
        if (version1) {
            QString name = QString::fromUtf8(ALine.mid(ATag.size()));
            if (name.startsWith(prefix))
                relative = name.mid(prefix.size());
        } else {
            QByteArray name;
            if (Unescape(ALine.mid(ATag.size()), name))
                relative = QFile::decodeName(name);
        }
        // A folder part that is a symbolic link now leads wherever somebody pointed it: the
        // engines never write through one, so no line of theirs names such a path.
        if (!StaysInside(relative) || !relative.endsWith(ASuffix) || TTargetPaths::LeadsThroughLink(AFolder, relative)) {
            WriteLog(QStringLiteral("Update journal %1: line refused: %2").arg(path, QString::fromUtf8(ALine)));
            return QString();
        }
        return prefix + relative;
    };
    std::set<QString> deleted;
    std::set<QString> copied;
    bool commit = false;
    bool renamed = false;
    for (const QByteArray& line : std::as_const(lines)) {
        QString name;
        if (line.startsWith(TagDelete)) {
            name = named(line, TagDelete, VersionFiles::OldSuffix);
            if (!name.isEmpty())
                deleted.insert(name);
        } else if (line.startsWith(TagCopy)) {
            name = named(line, TagCopy, VersionFiles::NewSuffix);
            if (!name.isEmpty())
                copied.insert(name);
        } else if (line == MarkCommit) {
            commit = true;
        } else if (line == MarkRenamed) {
            renamed = true;
        } else {
            WriteLog(QStringLiteral("Update journal %1: line refused: %2").arg(path, QString::fromUtf8(line)));
        }
    }

    bool settled = true;
    if (renamed) {
        for (const QString& name : deleted) {
            if (PathExists(name))
                DeleteOldVersion(name);
        }
    } else {
        if (commit) {
            // A target whose new version is gone was swapped in by the killed commit.
            for (const QString& name : copied)
                settled = PutNewVersionBack(TargetOf(name)) && settled;
        }
        for (const QString& name : deleted)
            settled = PutOldVersionBack(name) && settled;
    }
    if (!settled) {
        WriteLog(QStringLiteral("Interrupted update not settled in %1, the update journal stays").arg(AFolder));
        return TRecovery::Unsettled;
    }
    if (!FileOps::DeleteFile(path)) {
        WriteLog(QStringLiteral("Cannot delete the update journal %1: %2").arg(path, SysErrorMessage(errno)));
        return TRecovery::Unsettled;
    }
    WriteLog(renamed ? QStringLiteral("Interrupted update completed in %1").arg(AFolder)
                     : QStringLiteral("Interrupted update rolled back in %1").arg(AFolder));
    try {
        FileOps::SyncFolder(AFolder);
    } catch (const Exception&) {
        // The settled folder is right already; only its durability is in question.
    }
    return TRecovery::Settled;
}
