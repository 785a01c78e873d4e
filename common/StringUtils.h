#pragma once
// Small text operations shared by every subsystem.

#include <QChar>
#include <QString>

// AText without leading and trailing white space: every character up to and including the
// blank (control characters too), the way the ini files and switch lines have always been read.
QString TrimBlanks(const QString& AText);

// The text before the first AChar, trimmed; ARest gets the trimmed text after it. Without
// AChar the result is the whole trimmed text and ARest is empty.
QString SplitAt(const QString& AText, QString& ARest, QChar AChar);

// Appends AItem to AText with ASeparator between them; an empty item changes nothing and an
// empty text simply becomes the item.
void AppendWithSeparator(QString& AText, const QString& AItem, const QString& ASeparator);

// True exactly when the environment variable "developer" holds "1".
bool IsDeveloperMode();

// Every line feed not preceded by a carriage return becomes CR LF; a text without a line feed
// is returned as it is.
QString CRLFLineBreaks(const QString& AText);
