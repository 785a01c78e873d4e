#pragma once
// The "ANSI" code page of the design is the codeset of the process's locale (LC_CTYPE, as set
// from the environment when the application object starts). The log, ini files without a
// byte-order mark and the password digest use it.

#include <QByteArray>
#include <QString>

// The locale's codeset name as the C library reports it ("UTF-8", "KOI8-R", "CP1251"...).
QString AnsiCodeSetName();

// AText in the locale's codeset; characters the codeset cannot represent become "?".
QByteArray ToAnsi(const QString& AText);
// ABytes read in the locale's codeset; bytes that are not valid text there become U+FFFD.
QString FromAnsi(const QByteArray& ABytes);

// The same with a named codeset; an unknown name is treated as UTF-8.
QByteArray EncodeToCodeSet(const QString& AText, const char* ACodeSet);
QString DecodeFromCodeSet(const QByteArray& ABytes, const char* ACodeSet);
