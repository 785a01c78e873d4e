#include "transport/HttpParams.h"

#include "common/FormatSettings.h"

#include <QDateTime>

#include <cmath>
#include <cstring>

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

QByteArray TfxHttpParams::GetURLBytes() const
{
    QByteArray result;
    for (qsizetype i = 0; i < FCount; ++i) {
        const TfxHttpParam& param = FParams[size_t(i)];
        // A value without a name would glue itself onto the previous field.
        if (param.Name.isEmpty())
            continue;
        if (!result.isEmpty())
            result += '&';
        result += param.Name.toUtf8();
        if (IsNullVariant(param.Value))
            continue;
        result += '=';
        if (!param.Value.isValid())
            continue;
        if (param.Value.metaType() == QMetaType::fromType<QDateTime>())
            result += FormatParamDateTime(DateTime::FromQDateTime(param.Value.toDateTime())).toUtf8();
        else
            AppendURLEncoded(result, param.Value.toString());
    }
    return result;
}

QString TfxHttpParams::GetURLStr() const
{
    return QString::fromUtf8(GetURLBytes());
}

void AppendURLEncoded(QByteArray& AOut, QStringView AText)
{
    // A task travels whole in one field (a hundred KB and more, every sixth character a
    // punctuation mark): it goes straight into the request's bytes, sized once for the worst
    // case (three bytes per UTF-16 unit), with no text of its own on the way.
    static constexpr char Hex[] = "0123456789ABCDEF";
    const qsizetype start = AOut.size();
    AOut.resize(start + 3 * AText.size());
    char* const begin = AOut.data() + start;
    char* out = begin;
    const char16_t* const units = AText.utf16();
    const qsizetype n = AText.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t c = units[i];
        if (c < 0x80) {
            if (IsEncoded(c)) {
                *out++ = '%';
                *out++ = Hex[c >> 4];
                *out++ = Hex[c & 15];
            } else {
                *out++ = char(c);
            }
            ++i;
            continue;
        }
        // Characters beyond ASCII go as UTF-8, unencoded; a run of them is converted whole so
        // that a surrogate pair stays one character.
        qsizetype end = i + 1;
        while (end < n && units[end] >= 0x80)
            ++end;
        const QByteArray utf8 = AText.sliced(i, end - i).toUtf8();
        std::memcpy(out, utf8.constData(), size_t(utf8.size()));
        out += utf8.size();
        i = end;
    }
    AOut.truncate(start + (out - begin));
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
