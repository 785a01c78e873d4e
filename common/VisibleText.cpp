/*
 * Makes text fit for display by writing control characters as escapes. NeedsWork scans first, so
 * most texts come back unchanged without a copy. Line breaks follow ABreaks: escaped as \r and \n,
 * kept as \n, or, in any other mode, turned into CR LF plus four spaces. Tab always passes
 * through.
 */
#include "common/VisibleText.h"

namespace {

// Tab (0x09) counts here, so a text holding a tab takes the copy path even though the tab is kept.
bool NeedsWork(const QString& AText)
{
    for (const QChar c : AText) {
        const char16_t code = c.unicode();
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029)
            return true;
    }
    return false;
}

void AppendCode(QString& AOut, char16_t ACode)
{
    if (ACode <= 0xFF)
        AOut += QStringLiteral("\\x%1").arg(ACode, 2, 16, QLatin1Char('0'));
    else
        AOut += QStringLiteral("\\u%1").arg(ACode, 4, 16, QLatin1Char('0'));
}

} // namespace

QString VisibleText(const QString& AText, TLineBreaks ABreaks)
{
    // Most texts hold nothing to change and are returned as they are.
    if (!NeedsWork(AText))
        return AText;
    QString result;
    result.reserve(AText.size() + 16);
    const qsizetype n = AText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t code = AText[i].unicode();
        if (code == u'\r' || code == u'\n') {
            if (ABreaks == TLineBreaks::Escape) {
                result += code == u'\r' ? QStringLiteral("\\r") : QStringLiteral("\\n");
                continue;
            }
            // CR LF is one break.
            if (code == u'\r' && i + 1 < n && AText[i + 1] == u'\n')
                ++i;
            result += ABreaks == TLineBreaks::Keep ? QStringLiteral("\n") : QStringLiteral("\r\n    ");
        } else if (code == u'\t') {
            result += QChar(code);
        } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
            AppendCode(result, code);
        } else {
            result += QChar(code);
        }
    }
    return result;
}
