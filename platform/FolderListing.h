#pragma once
// Reading a folder's entries with what a file list needs of each: name, kind, size, last
// write time and mode, and what tells one version of a file from another without reading it
// (device, inode, change time). A symbolic link is described by what it names (and marked as a
// link); an entry that vanishes while the folder is read, or a link that leads nowhere, is left out.

#include <QList>
#include <QString>

#include <ctime>
#include <sys/types.h>

struct TFolderEntry {
    QString Name;
    // False when the name on disk is no valid text (Name then stands for other bytes, and a
    // path made from it names another file or none).
    bool NameIsExact = true;
    bool IsFolder = false;
    // A symbolic link; the other fields describe what it names.
    bool IsLink = false;
    qint64 Size = 0;
    struct timespec WriteTime {};
    mode_t Mode = 0;
    dev_t Device = 0;
    ino_t Inode = 0;
    struct timespec ChangeTime {};
};

// The entries of APath without "." and "..", in the order the file system gives them.
// Raises EOSError naming the folder when it cannot be opened or read to the end: a partial
// listing is never returned.
QList<TFolderEntry> ListFolder(const QString& APath);

// Describes one path; false when it does not exist.
bool StatPath(const QString& APath, TFolderEntry& AEntry);
