/*
 * Formats TDateTime values with the letter codes of TFormatSettings, and holds the one
 * process-wide settings instance. FormatDateTime walks the format once, taking each run of equal
 * letters (case ignored) as one field. DateTimeToStr joins the short date and the long time
 * formats through it.
 */
#include "common/FormatSettings.h"

namespace {

// Pads only up to AWidth; a longer number, such as a four-digit year, is kept whole.
QString Padded(int AValue, int AWidth)
{
    return QString::number(AValue).rightJustified(AWidth, QLatin1Char('0'));
}

// Length of the run of AChar (case-insensitive) starting at APos.
qsizetype RunLength(const QString& AFormat, qsizetype APos)
{
    QChar c = AFormat[APos].toLower();
    qsizetype end = APos;
    while (end < AFormat.size() && AFormat[end].toLower() == c)
        ++end;
    return end - APos;
}

} // namespace

TFormatSettings& FormatSettings()
{
    // A function-local static, built on the first call and returned as the same object after it.
    static TFormatSettings settings;
    return settings;
}

QString FormatDateTime(const QString& AFormat, TDateTime AValue, const TFormatSettings& ASettings)
{
    int year, month, day, hour, min, sec, msec;
    DateTime::DecodeDate(AValue, year, month, day);
    DateTime::DecodeTime(AValue, hour, min, sec, msec);

    QString result;
    // Set by an hour field and cleared by any other letter field, so "m" after "h" with only
    // separators between them means minutes. In "hh:mm" at 14:05 it gives "14:05", while "dd/mm"
    // gives the month.
    bool afterHour = false;
    qsizetype i = 0;
    while (i < AFormat.size()) {
        QChar c = AFormat[i];
        QChar lower = c.toLower();
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            qsizetype close = AFormat.indexOf(c, i + 1);
            // An unclosed quote copies the rest of the format as literal text.
            if (close < 0)
                close = AFormat.size();
            result += AFormat.mid(i + 1, close - i - 1);
            i = close + 1;
            continue;
        }
        // Runs longer than a field needs are used up whole, so "ddd" prints the day once, padded
        // to two digits.
        qsizetype run = RunLength(AFormat, i);
        if (lower == QLatin1Char('d')) {
            result += Padded(day, run >= 2 ? 2 : 1);
            afterHour = false;
        } else if (lower == QLatin1Char('m')) {
            if (afterHour)
                result += Padded(min, run >= 2 ? 2 : 1);
            else
                result += Padded(month, run >= 2 ? 2 : 1);
            afterHour = false;
        } else if (lower == QLatin1Char('y')) {
            // Three or more y give the full year; one or two give the last two digits, so 2024
            // under "yy" prints "24".
            result += run >= 3 ? Padded(year, 4) : Padded(year % 100, 2);
            afterHour = false;
        } else if (lower == QLatin1Char('h')) {
            result += Padded(hour, run >= 2 ? 2 : 1);
            afterHour = true;
        } else if (lower == QLatin1Char('n')) {
            result += Padded(min, run >= 2 ? 2 : 1);
            afterHour = false;
        } else if (lower == QLatin1Char('s')) {
            result += Padded(sec, run >= 2 ? 2 : 1);
            afterHour = false;
        } else if (lower == QLatin1Char('z')) {
            // Only "zzz" or longer pads to three digits; "z" and "zz" print 1 to 3 digits without
            // padding.
            result += Padded(msec, run >= 3 ? 3 : 1);
            afterHour = false;
        } else {
            // Separators and literal characters do not end an "hh:mm" pairing.
            if (c == QLatin1Char('/'))
                result += ASettings.DateSeparator;
            else if (c == QLatin1Char(':'))
                result += ASettings.TimeSeparator;
            else
                result += c;
            // A non-letter uses up one character, so a run such as "::" still gives one separator
            // per character.
            run = 1;
        }
        i += run;
    }
    return result;
}

QString DateTimeToStr(TDateTime AValue, const TFormatSettings& ASettings)
{
    int hour, min, sec, msec;
    DateTime::DecodeTime(AValue, hour, min, sec, msec);
    QString result = FormatDateTime(ASettings.ShortDateFormat, AValue, ASettings);
    // A time of exactly 00:00:00.000 drops the time part, so midnight prints as the date alone.
    if (hour != 0 || min != 0 || sec != 0 || msec != 0)
        result += QLatin1Char(' ') + FormatDateTime(ASettings.LongTimeFormat, AValue, ASettings);
    return result;
}
