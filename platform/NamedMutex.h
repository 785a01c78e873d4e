#pragma once
// A named mutex shared between processes of the same user: a lock file in the user's private
// folder for named objects (NamedObjects::Folder), held with flock. The kernel frees the lock
// when its holder dies, so a crashed process never blocks the next one. Lock files are kept
// after release: removing one could split waiters between two files of the same name.

#include <QString>

class TNamedMutex {
public:
    explicit TNamedMutex(const QString& AName);
    ~TNamedMutex();
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    // Creates the lock file when missing and takes the lock. False when another holder (this
    // process included, through another object) has it, or when the file cannot be made.
    bool TryAcquire();
    void Release();
    bool IsHeld() const { return FHandle >= 0; }

    const QString& Name() const { return FName; }

    // True while some live process holds the mutex AName. Never creates the lock file.
    static bool Exists(const QString& AName);
    // The lock file of AName (empty when there is no private folder to keep it in).
    static QString LockFilePath(const QString& AName);

private:
    QString FName;
    int FHandle = -1;
};
