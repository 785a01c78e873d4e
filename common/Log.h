#pragma once
// The program's log: one stamped line per event appended to a text file in the user's
// application-data folder ("<data>/<AppName>/ClientLog/QebBoot.log", or
// "QebBoot_<LogSuffix>.log" with a suffix). There are no levels.
//
// Every function here may be called from any thread; writes are serialised so lines never
// interleave.

#include "platform/DateTime.h"

#include <QByteArray>
#include <QString>

#include <exception>

// Sets the log folder to "<roaming application data>/<AppName>/ClientLog/" and creates it.
// Raises EOSError when the system gives no application-data folder; a log folder that cannot be
// created only costs the lines written to it.
void InitLogFolder();

// The log folder with a trailing separator; empty until InitLogFolder has run.
QString LogFolder();

// Full path of the log file for the current LogSuffix; empty while LogFolder is.
QString LogFileName();

// Appends "<date> <time> <AText>" and CR LF in UTF-8, opening and closing the file for the
// line. The text's control characters are written visibly and each of its line breaks starts an
// indented continuation line (VisibleText), so no text can forge a line. Never raises: a line
// that cannot be written (including one written before
// InitLogFolder) is lost.
void WriteLog(const QString& AText) noexcept;

// The text of the last line written, so that a line that would only repeat it can say less.
QString LastLogText();

// WriteLog of "<class name>: <message>".
void LogException(const std::exception& E) noexcept;

// The bytes WriteLog appends for AText at the moment AStamp.
QByteArray FormatLogLine(TDateTime AStamp, const QString& AText);
