#pragma once
// The connection parameter table: the sections of the connection ini file that concern the
// server connection, merged into one sorted list of "name=value" entries.
//
// The table is kept sorted by the whole entry text ignoring case (locale-aware); an entry equal
// to one already there, ignoring case, is not added again. A lookup answers the first entry in
// table order whose name matches ignoring case, so among merged sections that give one name
// different values, the entry that sorts first wins.
//
// Safe to call from any thread; the table is built once, on the first lookup.

#include "common/MemIniFile.h"

#include <QString>
#include <QStringList>

// The value of AName in the table, empty when no entry has it. The first call builds the table
// from IniFileName; a missing file raises EFOpenError naming it.
QString GetClientIniParam(const QString& AName);

// Replaces the table with the parameters of AIniFile:
// - an ini without any section: every line of the file it was read from, unchanged;
// - otherwise section "COMMON", then "SERVER", then the section named by "ServerMode" (upper
//   case), where a file without "ServerMode" but with a section "CORBA" runs in "CORBA" mode
//   and gets the entry "ServerMode=CORBA".
void LoadClientIniParams(const TMemIniFile& AIniFile);

// Takes the connection ini's "CodePage" (section "SERVER") as the Windows peers' code page
// (platform/AnsiCodePage), for the password digest and for ini files without a byte-order mark
// that are not UTF-8; the table is then read again in it. Without the key the code page stays;
// a name the C library does not know is logged and changes nothing.
void ApplyPeerCodePage();

// Forgets the table, so the next lookup reads IniFileName again (start-up and tests).
void ResetClientIniParams();

// The table's entries in order (for diagnostics and tests).
QStringList ClientIniParamEntries();
