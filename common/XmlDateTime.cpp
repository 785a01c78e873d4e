#include "common/XmlDateTime.h"

#include "platform/Exceptions.h"

namespace {

[[noreturn]] void NotADateTime(const QString& AText)
{
    throw Exception(QStringLiteral("Can not convert string to TDateTime: %1").arg(AText));
}

// A positional field of decimal digits. The server's texts are read by position alone; a
// character that is not a digit is refused instead of being folded into a plausible number
// ("1/" would otherwise read as month 9).
int Digits(const QString& AText, qsizetype AFrom, qsizetype ACount, const QString& ASource)
{
    if (ACount <= 0)
        NotADateTime(ASource);
    int value = 0;
    for (qsizetype i = 0; i < ACount; ++i) {
        const char16_t c = AText[AFrom - 1 + i].unicode();
        if (c < u'0' || c > u'9')
            NotADateTime(ASource);
        value = value * 10 + (c - u'0');
    }
    return value;
}

TDateTime DatePart(const QString& AText, const QString& ASource)
{
    return DateTime::EncodeDate(Digits(AText, 1, 4, ASource), Digits(AText, 6, 2, ASource),
                                Digits(AText, 9, 2, ASource));
}

} // namespace

QString DateTimeToText(TDateTime AValue)
{
    int year, month, day, hour, min, sec, msec;
    DateTime::DecodeDate(AValue, year, month, day);
    DateTime::DecodeTime(AValue, hour, min, sec, msec);
    const bool midnight = hour == 0 && min == 0 && sec == 0 && msec == 0;
    const bool noDate = year == 1899 && month == 12 && day == 30;
    if (year >= 0 && year <= 9999) {
        // Written once per file of every list sent to the server: digits into a buffer, no
        // formatting machinery (the same text the general form below gives).
        char16_t text[23];
        qsizetype n = 0;
        const auto put = [&](int AValue, int AWidth) {
            for (int i = AWidth - 1; i >= 0; --i, AValue /= 10)
                text[n + i] = char16_t(u'0' + AValue % 10);
            n += AWidth;
        };
        if (!noDate) {
            put(year, 4);
            text[n++] = u'-';
            put(month, 2);
            text[n++] = u'-';
            put(day, 2);
            if (!midnight)
                text[n++] = u'T';
        }
        if (!midnight) {
            put(hour, 2);
            text[n++] = u':';
            put(min, 2);
            text[n++] = u':';
            put(sec, 2);
            text[n++] = u'.';
            put(msec, 3);
        }
        return QString(reinterpret_cast<const QChar*>(text), n);
    }
    const QString date = QStringLiteral("%1-%2-%3")
                             .arg(year, 4, 10, QLatin1Char('0'))
                             .arg(month, 2, 10, QLatin1Char('0'))
                             .arg(day, 2, 10, QLatin1Char('0'));
    const QString time = QStringLiteral("%1:%2:%3.%4")
                             .arg(hour, 2, 10, QLatin1Char('0'))
                             .arg(min, 2, 10, QLatin1Char('0'))
                             .arg(sec, 2, 10, QLatin1Char('0'))
                             .arg(msec, 3, 10, QLatin1Char('0'));
    if (!noDate)
        return midnight ? date : date + QLatin1Char('T') + time;
    return midnight ? QString() : time;
}

TDateTime TextToDateTime(const QString& AText)
{
    const qsizetype length = AText.size();
    if (length == 0)
        return 0;
    if (length == 10)
        return DatePart(AText, AText);
    if (length == 12)
        return DateTime::EncodeTime(Digits(AText, 1, 2, AText), Digits(AText, 4, 2, AText),
                                    Digits(AText, 7, 2, AText), Digits(AText, 10, 3, AText));
    if (length >= 21 && length <= 29) {
        // A zone suffix or further fraction digits beyond 23 characters are ignored.
        const QString text = AText.left(23);
        const TDateTime date = DatePart(text, AText);
        // The fraction is a whole number of milliseconds: ".5" is 5 ms.
        const TDateTime time = DateTime::EncodeTime(Digits(text, 12, 2, AText), Digits(text, 15, 2, AText),
                                                    Digits(text, 18, 2, AText),
                                                    Digits(text, 21, text.size() - 20, AText));
        // Before 1899-12-30 the day count is negative and the time still counts forwards.
        return DateTime::Combine(date, time);
    }
    NotADateTime(AText);
}
