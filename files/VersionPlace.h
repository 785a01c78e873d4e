#pragma once
// Room for a version's name (".~new", ".~del") before an engine writes it. Whatever an earlier
// run left there as a file or a link goes; so does an empty folder, which holds nothing. Any
// other object there (a folder with content, a device, a pipe) is not the updater's to
// remove: the update stops with a message that names it and says what to do, instead of
// failing on it at every run with the system's words.

#include <QString>

namespace VersionPlace {

// Raises ENError (ForeignMessage, logged) when something that is not ours stands at APath.
void Clear(const QString& APath);

QString ForeignMessage(const QString& APath);

} // namespace VersionPlace
