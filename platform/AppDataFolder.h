#pragma once
// The user's roaming application-data folder: $XDG_DATA_HOME, or ~/.local/share when it is
// unset, empty or not absolute (as the XDG base-directory rules say).

#include <QString>

// Native path without a trailing separator; the folder (with its parents) is created, private
// to the user, when missing. Raises EOSError when there is no home folder to put it in or it
// cannot be created.
QString RoamingAppDataFolder();
