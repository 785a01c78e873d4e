/*
 * Splits a path-list text into entries, scanning once from left to right. It handles quoted and
 * bare entries, separators and the blanks around them, and stops at the end of the text or at a
 * NUL character.
 */
#include "common/PathList.h"

namespace {

bool IsBlank(QChar AChar)
{
    // NUL is excluded from the blanks because it ends the scan in the main loop instead of being
    // skipped.
    return AChar.unicode() >= 1 && AChar.unicode() <= 0x20;
}

} // namespace

QStringList SplitPathList(const QString& AText)
{
    const QChar quote = QLatin1Char('"');
    const QChar separator = QLatin1Char(';');
    QStringList entries;
    const qsizetype size = AText.size();
    qsizetype i = 0;
    while (i < size && IsBlank(AText[i]))
        ++i;
    // For 'a; "b c";' this gives "a", then "b c", then one empty entry for the trailing separator.
    while (i < size && AText[i].unicode() != 0) {
        QString entry;
        if (AText[i] == quote) {
            // Up to the closing quote; a doubled quote stands for one. An unclosed quote runs
            // to the end of the text.
            ++i;
            while (i < size) {
                if (AText[i] == quote) {
                    if (i + 1 < size && AText[i + 1] == quote) {
                        entry += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                entry += AText[i++];
            }
        } else {
            qsizetype start = i;
            // A bare entry also ends at the first blank, so "a b" yields two entries even without
            // a separator.
            while (i < size && AText[i].unicode() > 0x20 && AText[i] != separator)
                ++i;
            entry = AText.mid(start, i - start);
        }
        entries.append(entry);
        while (i < size && IsBlank(AText[i]))
            ++i;
        if (i < size && AText[i] == separator) {
            if (i + 1 >= size)
                entries.append(QString());
            // Only one separator is consumed per pass, so a second ";" starts the next entry as an
            // empty bare one.
            do {
                ++i;
            } while (i < size && IsBlank(AText[i]));
        }
    }
    return entries;
}
