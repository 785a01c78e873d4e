#pragma once
// Form parameters of a request and their text encoding.

#include "platform/DateTime.h"

#include <QString>
#include <QVariant>

#include <vector>

struct TfxHttpParam {
    QString Name;
    QVariant Value; // invalid = Empty; QVariant::fromValue(nullptr) = Null
};

// An ordered list of parameters whose names are unique ignoring case. The storage grows in
// steps of 8 entries.
class TfxHttpParams {
public:
    void Clear();
    // Replaces the value of the entry named AName (ignoring case), keeping its place and the
    // name as first written, or appends a new entry.
    void SetParamValue(const QString& AName, const QVariant& AValue);
    void Append(const TfxHttpParams& AParams);

    qsizetype Count() const { return FCount; }
    qsizetype Capacity() const { return qsizetype(FParams.size()); }
    const TfxHttpParam& Item(qsizetype AIndex) const { return FParams[size_t(AIndex)]; }

    // "name=value&name2=value2": names as they are, values percent-encoded (date-times as
    // FormatParamDateTime), a Null value gives the name alone, an Empty one "name=".
    QString GetURLStr() const;
    // The same form as the UTF-8 bytes a request sends.
    QByteArray GetURLBytes() const;

private:
    std::vector<TfxHttpParam> FParams;
    qsizetype FCount = 0;
};

// Percent-encodes every printable ASCII character other than letters, digits and "@" (the
// blank too, as %20); everything else, control and non-ASCII characters included, is copied.
QString URLEncode(const QString& AText);
// URLEncode(AText) as UTF-8, appended to AOut.
void AppendURLEncoded(QByteArray& AOut, QStringView AText);

// "YYYY-MM-DD", "HH:MM:SS.ZZZ" or both joined by "T", leaving out a part that is zero.
QString FormatParamDateTime(TDateTime ADateTime);
