#pragma once
// The record of one update's file swaps. An engine moves each old file aside to its ".~del"
// name, writes the new content to the ".~new" name and records both here; the commit then
// renames the new files into place and deletes the old ones, the rollback puts the old files
// back. One transaction exists at a time per process, reached through the class operations.
//
// Given a folder, the transaction also keeps a journal there (JournalFileName()), flushed to
// disk before each file is moved aside and before the commit's renames, and removed once the
// commit or the rollback has finished. A transaction that begins in a folder holding the
// journal of a killed run first finishes that run: the folder is then wholly old, or wholly new
// when the killed run had completed every rename of its commit.
//
// Main thread only.

#include "platform/FileDescriptor.h"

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

    // Frees the current transaction and starts a new, empty one; with a folder, a killed run's
    // journal found there is settled first.
    static void GlobalInitInstance(const QString& AJournalFolder = QString());
    static void GlobalFreeInstance();
    // Announces a change before the file operation it records (writes the journal); ignored
    // without a current transaction.
    static void GlobalBeginChange(const QString& AFileName, TActionUpdate AAction);
    // Records a change; ignored without a current transaction.
    static void GlobalAddChange(const QString& AFileName, TActionUpdate AAction);
    static void GlobalCommitChanges();
    static void GlobalRollbackChanges();
    // The current transaction, created (without journal) when there is none.
    static TUpdaterTransaction* GetInstance();
    static bool HasInstance();

    void BeginChange(const QString& AFileName, TActionUpdate AAction);
    void AddChange(const QString& AFileName, TActionUpdate AAction);
    // Raises ENError "Не удалось скопировать файл: <target>" when a new file cannot take its
    // target's name; the caller rolls back.
    void CommitChanges();
    void RollbackChanges() noexcept;

    // Resets the read-only state (raising the system error when that fails), then deletes the
    // file, ignoring whether the deletion worked.
    static void ForceDeleteFile(const QString& AFileName);

    static QString JournalFileName();
    // Settles the journal a killed run left in AFolder, if any. Never raises.
    static void RecoverFolder(const QString& AFolder);

    // Test-only: called after every step that changes the folder or the journal.
    static void SetStepHook(std::function<void()> AHook);

    // Target of a recorded name: the name without ".~new" / ".~del".
    static QString TargetOf(const QString& AFileName);

private:
    struct TNoCase {
        bool operator()(const QString& A, const QString& B) const
        {
            return A.compare(B, Qt::CaseInsensitive) < 0;
        }
    };
    using TChanges = std::map<QString, TActionUpdate, TNoCase>;

    void Journal(const QByteArray& ALine, bool ASync);
    void RemoveJournal() noexcept;
    static void Step();
    bool JournalExists() const { return FJournalFile.Get() >= 0; }

    TChanges FChangesList;
    TChanges FCommitedChanges;
    QString FJournalFolder;
    // Open from the journal's first line to its removal: open exactly while a journal exists.
    TFileDescriptor FJournalFile{-1};

    static std::unique_ptr<TUpdaterTransaction> FInstance;
};
