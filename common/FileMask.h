#pragma once
// Wildcard masks of file lists: "*" matches any run of characters, "?" exactly one, letters
// compare without regard to case (the masks and keys are case-insensitive by design, also on
// a case-sensitive file system). "*.*" matches every name, with or without an extension.

#include <QString>
#include <QStringList>

// Whether one name (no folder part) matches one mask part.
bool MatchesFileMask(const QString& AName, const QString& AMask);

// A mask normalised the way file lists treat it: every "/" becomes "\", a doubled "\" after
// the first character becomes one, trailing "\" are removed; then split at every "\",
// keeping empty parts.
QStringList SplitFileMask(const QString& AMask);

// Whether a file-list key (folder parts joined with "\") is listed by a split mask: every
// folder part of the key matches the mask part at its depth and the file name matches the
// part at the key's depth. A file matches at every level, also a part that names a folder
// (with Reports\*.fr3 a file called "Reports" in the root is listed too).
bool KeyMatchesMask(const QString& AKey, const QStringList& AMaskParts);
// The same for a key split at its "\" already: one split serves every mask it is tried with.
bool KeyPartsMatchMask(const QStringList& AKeyParts, const QStringList& AMaskParts);
