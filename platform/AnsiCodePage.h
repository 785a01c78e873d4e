#pragma once
// Two kinds of text leave the program in a code page of its own:
// - what the user's terminal shows: the codeset of the process's locale (LC_CTYPE, as set from
//   the environment when the application object starts);
// - what is exchanged with the Windows peers that the same server serves (the password digest,
//   ini files written on Windows): their code page, "windows-1251" unless set otherwise.
// Local files of our own (the log) are UTF-8.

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

// True when the C library can convert to and from the named codeset.
bool IsKnownCodeSet(const QString& AName);

// The Windows peers' code page. Safe from any thread.
extern const QString DefaultPeerCodePage; // "windows-1251"
QString PeerCodePage();
// False, and the code page stays, when the C library does not know AName.
bool SetPeerCodePage(const QString& AName);
// Characters the code page lacks become "?", invalid bytes U+FFFD, as above.
QByteArray ToPeerCodePage(const QString& AText);
QString FromPeerCodePage(const QByteArray& ABytes);

// Whether ABytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(const QByteArray& ABytes);
