#pragma once
// Paths and checksums the file lists and update engines compare files with. Paths are native:
// "/" is the separator here wherever the system's paths use "\".

#include <QIODevice>
#include <QString>

#include <cstdint>

// A non-empty path that does not end in "/" gets one; an empty path stays empty.
QString WithTrailingBackslash(const QString& APath);

// "\" becomes "/"; after the first character every pair of adjacent separators (left to right,
// without overlap) becomes one, so a leading "//" stays; trailing separators are removed while
// the path is at least two characters long. An empty path stays empty.
QString NormalizePath(const QString& APath);

// CRC-32 (zlib's polynomial and initial value) of the whole device from position 0; 0 for no
// device or an empty one. The position is restored. Raises EReadError when reading fails.
uint32_t StreamCRC32(QIODevice* AStream);

// CRC-32 of a file's content, opened read-only without denying others anything. Raises
// EFOpenError naming the file when it cannot be opened, EOSError when reading fails.
uint32_t FileCRC32(const QString& AFileName);

// CRC-32 of bytes in memory, continuing from ACrc (0 to start).
uint32_t UpdateCRC32(uint32_t ACrc, const void* AData, size_t ASize);

// A write stopped by a full disk, the user's quota or the file size limit (the user reads the
// same remedy for all three).
bool IsDiskFull(int AErrorCode);
// What the user is told then, naming the folder the files were written to.
QString DiskFullMessage(const QString& AFolder);
