#pragma once
// What a folder holds, file by file, so a test can compare two folders (or one folder before
// and after) by content and mode in one assertion.

#include <QByteArray>
#include <QString>

#include <map>
#include <ostream>

struct TFileState {
    QByteArray Content;
    unsigned Mode = 0; // permission bits
    bool operator==(const TFileState&) const = default;
};

using TFolderState = std::map<QString, TFileState>;

// Every regular file below AFolder, keyed by its path relative to it ("sub/a.txt").
TFolderState SnapshotFolder(const QString& AFolder);

// The entries of AState whose key passes AKeep.
template <typename TPredicate>
TFolderState FilterState(const TFolderState& AState, TPredicate AKeep)
{
    TFolderState result;
    for (const auto& [key, value] : AState) {
        if (AKeep(key))
            result.emplace(key, value);
    }
    return result;
}

// Sets a file's modification time (to the second, as a test chooses it).
void SetModificationTime(const QString& APath, qint64 ASecondsSinceEpoch);
void SetMode(const QString& APath, unsigned AMode);
// The mode a file written by a test gets (0666 less the umask).
unsigned DefaultFileMode();

void PrintTo(const TFileState& AState, std::ostream* AOut);
