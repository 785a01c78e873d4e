#include "files/UpdaterTransaction.h"

#include "common/ENError.h"
#include "common/Log.h"
#include "platform/Exceptions.h"
#include "platform/FileHelpers.h"
#include "platform/FileOps.h"

#include <QFile>

#include <cerrno>
#include <set>

std::unique_ptr<TUpdaterTransaction> TUpdaterTransaction::FInstance;

namespace {

std::function<void()>& StepHook()
{
    static std::function<void()> hook;
    return hook;
}

const QByteArray JournalHeader = "updater-journal 1\n";
const QByteArray TagDelete = "del ";
const QByteArray TagCopy = "new ";
const QByteArray MarkCommit = "commit";
const QByteArray MarkRenamed = "renamed";

QString JournalPath(const QString& AFolder)
{
    return AFolder + u'/' + TUpdaterTransaction::JournalFileName();
}

} // namespace

TUpdaterTransaction::TUpdaterTransaction(const QString& AJournalFolder)
    : FJournalFolder(AJournalFolder)
{
}

TUpdaterTransaction::~TUpdaterTransaction() = default;

QString TUpdaterTransaction::JournalFileName()
{
    return QStringLiteral("updater.~journal");
}

QString TUpdaterTransaction::TargetOf(const QString& AFileName)
{
    return AFileName.left(AFileName.size() - 5);
}

void TUpdaterTransaction::SetStepHook(std::function<void()> AHook)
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
    if (!AJournalFolder.isEmpty())
        RecoverFolder(AJournalFolder);
    FInstance = std::make_unique<TUpdaterTransaction>(AJournalFolder);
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

void TUpdaterTransaction::GlobalRollbackChanges()
{
    GetInstance()->RollbackChanges();
}

void TUpdaterTransaction::Journal(const QByteArray& ALine, bool ASync)
{
    if (FJournalFolder.isEmpty())
        return;
    QString path = JournalPath(FJournalFolder);
    if (!JournalExists()) {
        TFileDescriptor file(FileOps::OpenForAppend(path));
        FileOps::Append(file.Get(), path, JournalHeader + ALine + '\n', true);
        // The journal's own name must survive a power loss as well as its lines.
        FileOps::SyncFolder(FJournalFolder);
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
    FileOps::DeleteFile(JournalPath(FJournalFolder));
    Step();
}

void TUpdaterTransaction::BeginChange(const QString& AFileName, TActionUpdate AAction)
{
    // Only a file moved aside must be known before it moves: a new version is harmless on disk
    // until the commit, whose marker is written after every new version was recorded.
    if (AAction == actDelete)
        Journal(TagDelete + AFileName.toUtf8(), true);
}

void TUpdaterTransaction::AddChange(const QString& AFileName, TActionUpdate AAction)
{
    if (!FChangesList.emplace(AFileName, AAction).second)
        return;
    if (AAction == actCopy)
        Journal(TagCopy + AFileName.toUtf8(), false);
    else
        Step();
}

void TUpdaterTransaction::CommitChanges()
{
    if (JournalExists()) {
        // New versions reach the disk before any of them takes its target's name.
        FileOps::FlushFileSystem(FJournalFolder);
        Journal(MarkCommit, true);
    }
    for (const auto& [name, action] : FChangesList) {
        if (action != actCopy)
            continue;
        QString target = TargetOf(name);
        if (!FileOps::RenameNoReplace(name, target)) {
            ENError E(QStringLiteral("Не удалось скопировать файл: ") + target, -1);
            LogException(E);
            throw E;
        }
        FCommitedChanges.emplace(target, actCopy);
        Step();
    }
    if (JournalExists()) {
        FileOps::FlushFileSystem(FJournalFolder);
        Journal(MarkRenamed, true);
    }
    // Every new file is in place now: the update has happened. An old version that cannot be
    // deleted is only left behind; raising here would make the caller roll back over old
    // versions already deleted, and lose those files.
    for (const auto& [name, action] : FChangesList) {
        if (action != actDelete)
            continue;
        try {
            ForceDeleteFile(name);
        } catch (const Exception& E) {
            WriteLog(QStringLiteral("Cannot delete the old version %1: %2").arg(name, E.Message()));
        }
        Step();
    }
    RemoveJournal();
}

void TUpdaterTransaction::RollbackChanges() noexcept
{
    for (const auto& [target, action] : FCommitedChanges) {
        Q_UNUSED(action);
        if (FileExists(target))
            FileOps::RenameNoReplace(target, target + QStringLiteral(".~new"));
        QString old = target + QStringLiteral(".~del");
        if (FileExists(old))
            FileOps::RenameNoReplace(old, target);
        Step();
    }
    for (const auto& [name, action] : FChangesList) {
        if (action != actDelete)
            continue;
        FileOps::RenameNoReplace(name, TargetOf(name));
        Step();
    }
    RemoveJournal();
}

void TUpdaterTransaction::ForceDeleteFile(const QString& AFileName)
{
    if (!FileOps::ClearReadOnly(AFileName))
        throw EOSError::FromErrno(errno);
    FileOps::DeleteFile(AFileName);
}

void TUpdaterTransaction::RecoverFolder(const QString& AFolder)
{
    QString path = JournalPath(AFolder);
    if (!FileExists(path))
        return;
    QByteArray content;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            WriteLog(QStringLiteral("Cannot read the update journal %1").arg(path));
            return;
        }
        content = file.readAll();
    }
    std::set<QString, TNoCase> deleted;
    std::set<QString, TNoCase> copied;
    bool commit = false;
    bool renamed = false;
    QList<QByteArray> lines = content.split('\n');
    // The last piece has no line end: a write cut short by the kill, never acted upon.
    lines.removeLast();
    for (const QByteArray& line : lines) {
        if (line.startsWith(TagDelete))
            deleted.insert(QString::fromUtf8(line.mid(TagDelete.size())));
        else if (line.startsWith(TagCopy))
            copied.insert(QString::fromUtf8(line.mid(TagCopy.size())));
        else if (line == MarkCommit)
            commit = true;
        else if (line == MarkRenamed)
            renamed = true;
    }
    if (renamed) {
        for (const QString& name : deleted) {
            if (!FileExists(name))
                continue;
            try {
                ForceDeleteFile(name);
            } catch (const Exception& E) {
                WriteLog(QStringLiteral("Cannot delete the old version %1: %2").arg(name, E.Message()));
            }
        }
        WriteLog(QStringLiteral("Interrupted update completed in %1").arg(AFolder));
    } else {
        if (commit) {
            // A target whose new version is gone was swapped in by the killed commit.
            for (const QString& name : copied) {
                QString target = TargetOf(name);
                if (FileExists(target) && !FileExists(name))
                    FileOps::RenameNoReplace(target, name);
            }
        }
        for (const QString& name : deleted)
            FileOps::RenameNoReplace(name, TargetOf(name));
        WriteLog(QStringLiteral("Interrupted update rolled back in %1").arg(AFolder));
    }
    FileOps::DeleteFile(path);
    try {
        FileOps::SyncFolder(AFolder);
    } catch (const Exception&) {
        // The settled folder is right already; only its durability is in question.
    }
}
