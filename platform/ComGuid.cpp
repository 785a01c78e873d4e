/*
 * Converts GUIDs to and from the braced 8-4-4-4-12 text, writing and reading each field most
 * significant digit first, so GUIDToString's output reads back to the same GUID.
 */
#include "platform/ComGuid.h"

static_assert(sizeof(TGUID) == 16, "TGUID must have no padding: it is hashed as bytes");

QString GUIDToString(const TGUID& AGuid)
{
    QString text = QStringLiteral("{%1-%2-%3-")
                       .arg(AGuid.D1, 8, 16, QLatin1Char('0'))
                       .arg(AGuid.D2, 4, 16, QLatin1Char('0'))
                       .arg(AGuid.D3, 4, 16, QLatin1Char('0'));
    for (int i = 0; i < 8; ++i) {
        // The first two D4 bytes form the fourth group and the last six the fifth, so the dash
        // goes before byte 2.
        if (i == 2)
            text += QLatin1Char('-');
        text += QStringLiteral("%1").arg(AGuid.D4[i], 2, 16, QLatin1Char('0'));
    }
    return text.toUpper() + QLatin1Char('}');
}

namespace {

int HexValue(QChar AChar)
{
    ushort c = AChar.unicode();
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool TryStringToGUID(const QString& AText, TGUID& AGuid)
{
    // "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}": the dashes stand at 9, 14, 19 and 24.
    if (AText.size() != 38 || AText[0] != QLatin1Char('{') || AText[37] != QLatin1Char('}'))
        return false;
    quint8 bytes[16];
    int count = 0;
    // Every hexadecimal group has an even length and starts right after a dash, so reading two
    // digits at a time never straddles a dash and fills exactly 16 bytes.
    for (int i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (AText[i] != QLatin1Char('-'))
                return false;
            ++i;
            continue;
        }
        int high = HexValue(AText[i]);
        int low = HexValue(AText[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[count++] = quint8(high * 16 + low);
        i += 2;
    }
    // Bytes are in text order, so D1 is read big-endian: "{00000001-..." gives D1 = 1.
    AGuid.D1 = quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3];
    AGuid.D2 = quint16(bytes[4] << 8 | bytes[5]);
    AGuid.D3 = quint16(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        AGuid.D4[i] = bytes[8 + i];
    return true;
}
