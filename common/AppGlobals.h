#pragma once
// Process-wide values that every subsystem may read. They are plain variables: the start-up
// sets them on the main thread before any other thread exists, and later code only reads them.

#include <QString>

// The application name; the client preparation replaces the initial "QEB2" with "ClientUpdater".
extern QString AppName;
// The client's file name in the program folder.
extern QString ClientExeName;
// The connection ini file: a bare file name until the client preparation makes it a full path.
extern QString IniFileName;
// The instance prefix given by "/PREFIX", the log file's suffix, and the versioned settings path.
extern QString Prefix;
extern QString LogSuffix;
extern QString RegPath;
// When true, the update engines show the preparation window.
extern bool ShowProgressWindow;

// The caption of every message box; until one is set it is AppName.
QString ApplicationTitle();
void SetApplicationTitle(const QString& ATitle);

// The folder of the running executable, native, without a trailing separator.
QString ProgramFolder();
