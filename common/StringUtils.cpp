/*
 * Small text helpers: trimming that treats every code unit up to U+0020 as blank, splitting at one
 * character, joining with a separator, the developer switch from the environment, and CR LF
 * conversion.
 */
#include "common/StringUtils.h"

#include "platform/Environment.h"

QString TrimBlanks(const QString& AText)
{
    qsizetype begin = 0;
    qsizetype end = AText.size();
    // Compares UTF-16 code units, so tab, CR, LF and NUL are trimmed, while non-ASCII spaces such
    // as U+00A0 are kept.
    while (begin < end && AText[begin].unicode() <= u' ')
        ++begin;
    while (end > begin && AText[end - 1].unicode() <= u' ')
        --end;
    return AText.mid(begin, end - begin);
}

QString SplitAt(const QString& AText, QString& ARest, QChar AChar)
{
    // Splits at the first occurrence: " a = b = c " split at '=' gives "a" with rest "b = c".
    qsizetype pos = AText.indexOf(AChar);
    if (pos < 0) {
        ARest.clear();
        return TrimBlanks(AText);
    }
    ARest = TrimBlanks(AText.mid(pos + 1));
    return TrimBlanks(AText.left(pos));
}

void AppendWithSeparator(QString& AText, const QString& AItem, const QString& ASeparator)
{
    if (AItem.isEmpty())
        return;
    if (AText.isEmpty())
        AText = AItem;
    else
        AText += ASeparator + AItem;
}

bool IsDeveloperMode()
{
    return GetEnvironmentVariable(QStringLiteral("developer")) == QLatin1String("1");
}

QString CRLFLineBreaks(const QString& AText)
{
    // Without a line feed, the text is returned without a copy.
    if (!AText.contains(QLatin1Char('\n')))
        return AText;
    QString result;
    result.reserve(AText.size() + AText.size() / 16 + 1);
    for (qsizetype i = 0; i < AText.size(); ++i) {
        // "a\nb\r\nc" becomes "a\r\nb\r\nc"; a line feed at index 0 always gets a CR.
        if (AText[i] == QLatin1Char('\n') && (i == 0 || AText[i - 1] != QLatin1Char('\r')))
            result += QLatin1Char('\r');
        result += AText[i];
    }
    return result;
}
