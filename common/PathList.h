#pragma once
// A list of paths in one text, as the folder lists ("ExPathes") and "LibPath" hold them.

#include <QString>
#include <QStringList>

// Splits AText into entries: ";" separates them, and so does any run of blanks or control
// characters outside double quotes; an entry in double quotes may hold blanks and ";" (a
// doubled quote inside stands for one); blanks around separators are skipped. Empty entries
// stay in the result (";;" gives empty entries, a trailing ";" one more); callers trim and skip.
QStringList SplitPathList(const QString& AText);
