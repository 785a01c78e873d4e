/*
 * Converts between TCurrency's count of ten-thousandths and decimal text exactly, without floating
 * point. CurrToStr splits the magnitude into whole units and a four-digit fraction. StrToCurr
 * gathers digits into an unsigned magnitude, then scales it to four decimals. Both take the
 * decimal separator from FormatSettings.
 */
#include "common/Currency.h"

#include "common/FormatSettings.h"
#include "platform/Exceptions.h"

#include <limits>

namespace {

[[noreturn]] void NotACurrency(const QString& AText)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(AText));
}

} // namespace

QString CurrToStr(TCurrency AValue)
{
    const bool negative = AValue.Value < 0;
    // The magnitude of the smallest value does not fit the signed type.
    const quint64 magnitude = negative ? 0 - quint64(AValue.Value) : quint64(AValue.Value);
    QString text = QString::number(magnitude / 10000);
    QString fraction = QStringLiteral("%1").arg(magnitude % 10000, 4, 10, QLatin1Char('0'));
    // Example: -12.5 is held as -125000, whose fraction "5000" is trimmed to "5", giving "-12.5".
    // A zero fraction trims to nothing, so no separator is written.
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    if (!fraction.isEmpty())
        text += FormatSettings().DecimalSeparator + fraction;
    return negative ? QLatin1Char('-') + text : text;
}

TCurrency StrToCurr(const QString& AText)
{
    const QString text = AText.trimmed();
    qsizetype pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+'))
        negative = text[pos++] == u'-';
    quint64 magnitude = 0;
    int digits = 0;
    int decimals = -1; // -1 until the separator
    // A negative value may reach one past the largest qint64, so the smallest qint64 is accepted.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    for (; pos < text.size(); ++pos) {
        const QChar c = text[pos];
        if (c.isDigit() && c.unicode() < 128) {
            // A fifth decimal is rejected rather than rounded.
            if (decimals == 4)
                NotACurrency(AText);
            if (magnitude > limit / 10)
                NotACurrency(AText);
            magnitude = magnitude * 10 + (c.unicode() - u'0');
            ++digits;
            if (decimals >= 0)
                ++decimals;
        } else if ((c == FormatSettings().DecimalSeparator || c == u'.') && decimals < 0) {
            decimals = 0;
        } else {
            NotACurrency(AText);
        }
    }
    if (digits == 0)
        NotACurrency(AText);
    // Fewer than four decimals are scaled up: "12.5" is read as 125 with one decimal and
    // multiplied by 1000 into 125000.
    for (int i = decimals < 0 ? 0 : decimals; i < 4; ++i) {
        if (magnitude > limit / 10)
            NotACurrency(AText);
        magnitude *= 10;
    }
    if (magnitude > limit)
        NotACurrency(AText);
    return TCurrency {negative ? qint64(0 - magnitude) : qint64(magnitude)};
}
