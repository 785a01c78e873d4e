#include "transport/HttpParams.h"

#include "common/FormatSettings.h"

#include <QDateTime>

#include <cmath>

namespace {

constexpr qsizetype GrowBy = 8;

bool IsNullVariant(const QVariant& AValue)
{
    return AValue.metaType() == QMetaType::fromType<std::nullptr_t>();
}

bool IsEncoded(char16_t AChar)
{
    return (AChar >= 32 && AChar <= 47) || (AChar >= 58 && AChar <= 63) || (AChar >= 91 && AChar <= 96)
        || (AChar >= 123 && AChar <= 126);
}

QString Pad(int AValue, int AWidth)
{
    return QStringLiteral("%1").arg(AValue, AWidth, 10, QLatin1Char('0'));
}

} // namespace

void TfxHttpParams::Clear()
{
    FParams.clear();
    FParams.shrink_to_fit();
    FCount = 0;
}

void TfxHttpParams::SetParamValue(const QString& AName, const QVariant& AValue)
{
    for (qsizetype i = 0; i < FCount; ++i) {
        if (FParams[size_t(i)].Name.compare(AName, Qt::CaseInsensitive) == 0) {
            FParams[size_t(i)].Value = AValue;
            return;
        }
    }
    if (FCount % GrowBy == 0)
        FParams.resize(size_t(FCount + GrowBy));
    FParams[size_t(FCount)] = TfxHttpParam {AName, AValue};
    ++FCount;
}

void TfxHttpParams::Append(const TfxHttpParams& AParams)
{
    for (qsizetype i = 0; i < AParams.Count(); ++i)
        SetParamValue(AParams.Item(i).Name, AParams.Item(i).Value);
}

QString TfxHttpParams::GetURLStr() const
{
    QString result;
    for (qsizetype i = 0; i < FCount; ++i) {
        const TfxHttpParam& param = FParams[size_t(i)];
        // A value without a name would glue itself onto the previous field.
        if (param.Name.isEmpty())
            continue;
        if (!result.isEmpty())
            result += u'&';
        result += param.Name;
        if (IsNullVariant(param.Value))
            continue;
        result += u'=';
        if (!param.Value.isValid())
            continue;
        if (param.Value.metaType() == QMetaType::fromType<QDateTime>())
            result += FormatParamDateTime(DateTime::FromQDateTime(param.Value.toDateTime()));
        else
            result += URLEncode(param.Value.toString());
    }
    return result;
}

QString URLEncode(const QString& AText)
{
    // A task travels whole in one field (a hundred KB and more, every sixth character a
    // punctuation mark): one pass to size the text, one to fill it, no text per character.
    static constexpr char16_t Hex[] = u"0123456789ABCDEF";
    qsizetype encoded = 0;
    for (QChar ch : AText)
        encoded += IsEncoded(ch.unicode());
    QString result(AText.size() + 2 * encoded, Qt::Uninitialized);
    QChar* out = result.data();
    for (QChar ch : AText) {
        const char16_t c = ch.unicode();
        if (IsEncoded(c)) {
            *out++ = u'%';
            *out++ = Hex[c >> 4];
            *out++ = Hex[c & 15];
        } else {
            *out++ = ch;
        }
    }
    return result;
}

QString FormatParamDateTime(TDateTime ADateTime)
{
    double days = std::trunc(ADateTime);
    double time = ADateTime - days;
    QString result;
    if (days > 0) {
        int year, month, day;
        DateTime::DecodeDate(ADateTime, year, month, day);
        result = Pad(year, 4) + u'-' + Pad(month, 2) + u'-' + Pad(day, 2);
    }
    if (time > 0) {
        int hour, min, sec, msec;
        DateTime::DecodeTime(ADateTime, hour, min, sec, msec);
        if (!result.isEmpty())
            result += u'T';
        const QChar separator = FormatSettings().TimeSeparator;
        result += Pad(hour, 2) + separator + Pad(min, 2) + separator + Pad(sec, 2) + u'.' + Pad(msec, 3);
    }
    if (result.isEmpty()) {
        // Nothing to write for the zero date-time or dates before 1899-12-30; give the value in
        // the general form so the request still carries a text.
        result = DateTime::ToQDateTime(ADateTime).toString(Qt::ISODateWithMs);
    }
    return result;
}
