#pragma once
// Where the process's named objects (lock files of named mutexes, local sockets) live, and how
// an object's name becomes a file name there.

#include <QString>

namespace NamedObjects {

// The user's private folder for named objects: "orvel-locks" inside XDG_RUNTIME_DIR when that
// is an absolute folder of this user closed to others; otherwise the same name inside the
// user's cache folder ($XDG_CACHE_HOME or ~/.cache), created 0700. Never a predictable name in
// a shared folder. Creates the folder when it is missing; empty when no such folder can be had
// (a folder of another owner, or one that others may write, is refused).
QString Folder();

// A file name for an object name: letters, digits, "-", "_" and "." (not as the first
// character) stand for themselves, every other UTF-16 unit as "%" and four upper-case
// hexadecimal digits, so two different names never share a file. A name whose file name would
// be longer than AMaxLength is named by "#" and the SHA-256 of its UTF-16 form instead ("#"
// never appears in the escaped form).
QString FileName(const QString& AName, qsizetype AMaxLength = 200);

// Folder() + "/" + FileName(AName, ...) + ASuffix, the file name kept short enough for the
// path to stay within AMaxPath characters. Empty when Folder() is.
QString PathFor(const QString& AName, const QString& ASuffix, qsizetype AMaxPath = 4000);

} // namespace NamedObjects
