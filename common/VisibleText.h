#pragma once
// Text from outside (a server's names, messages and errors, names read from disk) on its way to
// a terminal or the log. A control character would act there instead of being read (an escape
// sequence retitles or clears the terminal), and a line break followed by a date would read as
// a log line of its own. So every control character (C0 but the tab and the line breaks, DEL,
// C1) and the Unicode line and paragraph separators are written visibly, as "\x1b" or
// "\u2028", and the line breaks as each destination needs them.

#include <QString>

enum class TLineBreaks {
    // Each line break (CR LF, LF or CR) becomes one line feed: a message of several lines on
    // the console.
    Keep,
    // Each line break becomes CR LF and four blanks: a continuation line of the log starts
    // with a blank, never with a date, and a message of several lines stays readable.
    Indent,
    // Written as "\r" and "\n": a text that must stay on one line (a progress line).
    Escape,
};

QString VisibleText(const QString& AText, TLineBreaks ABreaks);
