#pragma once
// The process-wide list of command-line switches ("/INI:path", "/UPDATEMODE"...).
// An entry's name is the text before its first ":" (the whole entry when it has none) and its
// value the text after it; names compare without regard to case. Main thread only.

#include <QString>
#include <QStringList>

// The switch list. Built on first use from the process's arguments 1..n, as the system split
// them; lives until the process ends.
QStringList& SwitchList();

// Replaces the list with the given arguments (the program name is not among them).
void SetSwitchList(const QStringList& AArguments);

// True when an entry's name equals AName, or an entry equals AName as a whole.
bool HasSwitch(const QString& AName);

// The value of the first entry named AName (empty for a bare entry) when HasSwitch(AName);
// ADefault otherwise.
QString GetSwitchValue(const QString& AName, const QString& ADefault = QString());

// Removes the first entry that equals AName as a whole; nothing happens when there is none.
void RemoveSwitch(const QString& AName);

// The entries joined by single blanks, each one quoted where it must be (QuoteSwitch).
QString GetSwitchLine();
QString GetSwitchLine(const QStringList& AEntries);

// An entry as it stands in a switch line: in double quotes, inner quotes doubled, when it is
// empty or holds a blank, a control character or a double quote.
QString QuoteSwitch(const QString& AEntry);
