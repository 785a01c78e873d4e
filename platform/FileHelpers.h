#pragma once
// Small file and folder operations over POSIX calls. Paths are native.

#include <QByteArray>
#include <QString>

// True when APath names an existing regular file (after symbolic links) / folder.
bool FileExists(const QString& APath);
bool DirectoryExists(const QString& APath);
// True when APath names any entry, a symbolic link included (even one that leads nowhere).
bool PathExists(const QString& APath);

// Creates APath with every missing parent. True when the folder exists afterwards; otherwise
// false with the errno value in AErrorCode (when given).
bool ForceDirectories(const QString& APath, int* AErrorCode = nullptr);

// The whole content of a file. Raises EFOpenError naming the path when it cannot be opened,
// EOSError when reading fails.
QByteArray ReadFileBytes(const QString& APath);

// Replaces the content of APath as one step, through TSaveFile (platform/SaveFile.h): a reader
// sees the old or the new content, never a mix. An existing file's permission bits are kept.
// Raises EFCreateError naming the path.
void WriteFileAtomically(const QString& APath, const QByteArray& AContent);
