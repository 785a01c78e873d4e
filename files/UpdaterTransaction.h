#pragma once
// The record of one update's file swaps. An engine moves each old file aside to its ".~del"
// name, writes the new content to the ".~new" name and records both here; the commit then
// renames the new files into place and deletes the old ones, the rollback puts the old files
// back. One transaction exists at a time per process, reached through the class operations.
//
// Given a folder, the transaction also keeps a journal there (JournalFileName()), flushed to
// disk before each file is moved aside and before the commit's renames. Its lines name files
// relative to that folder, escaped, so a folder copied with its journal acts on itself only,
// and no name can split a line. The journal is removed only once every file it records is
// settled; a rename that fails keeps it, and the next transaction in the folder (or
// RecoverFolder at start) settles it first: the folder is then wholly old, or wholly new when
// the killed run had completed every rename of its commit.
//
// A transaction with a journal holds the folder's lock (TFolderLock on LockFileName) for its
// whole life, and recovery settles a journal only under that lock: a journal whose owner still
// runs is never taken for a killed run's.
//
// Main thread only.

#include "files/VersionFiles.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderLock.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>

enum TActionUpdate { actCopy = 0, actDelete = 1 };

class TUpdaterTransaction {
public:
    // AJournalFolder empty: the transaction lives in memory only.
    explicit TUpdaterTransaction(const QString& AJournalFolder = QString());
    ~TUpdaterTransaction();
    TUpdaterTransaction(const TUpdaterTransaction&) = delete;
    TUpdaterTransaction& operator=(const TUpdaterTransaction&) = delete;

    // Frees the current transaction and starts a new, empty one. With a folder, the folder's
    // lock is taken (ENError BusyMessage when another process holds it) and the journal a
    // killed or failed run left there is settled first; when it cannot be, ENError
    // (UnsettledMessage) is logged and raised and no transaction begins.
    static void GlobalInitInstance(const QString& AJournalFolder = QString());
    static void GlobalFreeInstance();
    // Announces a change before the file operation it records (writes the journal); ignored
    // without a current transaction.
    static void GlobalBeginChange(const QString& AFileName, TActionUpdate AAction);
    // Records a change; ignored without a current transaction.
    static void GlobalAddChange(const QString& AFileName, TActionUpdate AAction);
    static void GlobalCommitChanges();
    // False when a file could not be put back: the journal then stays for the next run.
    static bool GlobalRollbackChanges();
    // The current transaction, created (without journal) when there is none.
    static TUpdaterTransaction* GetInstance();
    static bool HasInstance();

    void BeginChange(const QString& AFileName, TActionUpdate AAction);
    void AddChange(const QString& AFileName, TActionUpdate AAction);
    // Raises ENError "Не удалось скопировать файл: <target>" when a new file cannot take its
    // target's name; the caller rolls back.
    void CommitChanges();
    // Puts the old versions back. Every failed rename is logged with path and reason, the
    // others still go on; false then, and the journal stays for the next run. Never raises.
    bool RollbackChanges() noexcept;

    // Resets the read-only state (raising the system error when that fails), then deletes the
    // file, ignoring whether the deletion worked. A symbolic link is deleted as it is.
    static void ForceDeleteFile(const QString& AFileName);

    static QString JournalFileName() { return VersionFiles::JournalFileName; }

    // Settles the journal an interrupted update left in AFolder, if any: the entry point the
    // start-up calls before anything else touches the program folder. True when the folder
    // holds no journal afterwards; false (every failure logged, the journal kept) when some
    // file could not be settled, the journal could not be read, or another process holds the
    // folder's lock (its journal is live). Never raises.
    static bool RecoverFolder(const QString& AFolder) noexcept;

    // What the user is told when the journal's name in AFolder holds something this program
    // did not write (another program's file, a newer journal, a folder with content): nothing
    // is settled from it, and the update stops until somebody has looked at the folder.
    static QString ForeignJournalMessage(const QString& AFolder);

    // What the user is told when files of AFolder could not be put back.
    static QString UnsettledMessage(const QString& AFolder);
    // What the user is told when another process works on AFolder.
    static QString BusyMessage(const QString& AFolder);
    // What the user is told when the folder's lock file cannot be used.
    static QString LockFailedMessage(const QString& AFolder, const QString& AReason);
    static QString LockFileName() { return VersionFiles::LockFileName; }

    // Test-only: called after every step that changes the folder or the journal.
    static void SetStepHookForTesting(std::function<void()> AHook);

    // Target of a recorded name: the name without ".~new" / ".~del".
    static QString TargetOf(const QString& AFileName) { return VersionFiles::TargetOf(AFileName); }

private:
    enum class TRecovery { Settled, Unsettled, Foreign };
    static TRecovery Recover(const QString& AFolder) noexcept;

    // Names in alphabetical order ignoring case; names that differ in case only are still two
    // files here, the later in exact order.
    struct TNoCase {
        bool operator()(const QString& A, const QString& B) const
        {
            int order = A.compare(B, Qt::CaseInsensitive);
            return order != 0 ? order < 0 : A < B;
        }
    };
    using TChanges = std::map<QString, TActionUpdate, TNoCase>;

    void Journal(const QByteArray& ALine, bool ASync);
    QByteArray JournalLine(const QByteArray& ATag, const QString& AFileName) const;
    void RemoveJournal() noexcept;
    static void Step();
    bool JournalExists() const { return FJournalFile.Get() >= 0; }

    // First, so that it is let go last, after the journal is closed.
    std::unique_ptr<TFolderLock> FLock;
    TChanges FChangesList;
    TChanges FCommitedChanges;
    QString FJournalFolder;
    // Open from the journal's first line to its removal (or to the end of a rollback that
    // left it for the next run).
    TFileDescriptor FJournalFile{-1};

    static std::unique_ptr<TUpdaterTransaction> FInstance;
};
