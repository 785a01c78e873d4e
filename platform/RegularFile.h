#pragma once
// Opening a file that comes from outside (a shared folder, a mirror's copy, a record another
// user could have planted) for reading, without ever waiting on it: the open is made
// non-blocking, so a fifo or a device put in a file's place cannot hold the process (a fifo's
// open waits for a writer for ever), and only a regular file is kept open, in blocking mode
// again for the reads that follow.

#include <QString>

namespace RegularFile {

// The error set when the name is there but is no regular file.
constexpr int NotRegular = -1;

// A descriptor open for reading (the caller closes it), or -1 with AError set to errno's
// value, or to NotRegular. With AFollowLinks false a symbolic link is not opened through
// (ELOOP).
int OpenForReading(const QString& APath, int& AError, bool AFollowLinks = true);

// The reason of an AError of OpenForReading in the log's words.
QString ErrorText(int AError);

} // namespace RegularFile
