/*
 * Parses integers by hand so the accepted forms are exactly those Convert.h names; StrToInt and
 * StrToIntDef only wrap TryStrToInt with an exception or a default.
 */
#include "platform/Convert.h"

#include "platform/Exceptions.h"

bool TryStrToInt(QStringView AText, int& AValue)
{
    qsizetype i = 0;
    const qsizetype n = AText.size();
    while (i < n && AText[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (AText[i] == u'-' || AText[i] == u'+')) {
        negative = AText[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && AText[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && AText[i] == u'0' && (AText[i + 1] == u'x' || AText[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // A text of only blanks, a sign or a prefix such as "0x" has no digits and fails here.
    if (i >= n)
        return false;
    qint64 value = 0;
    for (; i < n; ++i) {
        const char16_t c = AText[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        // Anything that is not a digit, trailing blanks included, fails the whole text.
        if (digit < 0)
            return false;
        value = value * base + digit;
        // Hexadecimal texts may spell the full 32-bit pattern ("$80004004").
        if (value > (base == 16 ? 0xFFFFFFFFLL : 0x80000000LL))
            return false;
    }
    // Unsigned hexadecimal keeps the bit pattern: "$80004004" (2147500036) becomes -2147467260.
    if (base == 16 && !negative) {
        AValue = static_cast<int>(static_cast<quint32>(value));
        return true;
    }
    if (negative)
        value = -value;
    // Decimal lets 2147483648 through the digit loop only so that "-2147483648" fits; unsigned it
    // fails here.
    if (value > 0x7FFFFFFFLL || value < -0x80000000LL)
        return false;
    AValue = static_cast<int>(value);
    return true;
}

int StrToInt(QStringView AText)
{
    int value = 0;
    if (!TryStrToInt(AText, value))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(AText));
    return value;
}

int StrToIntDef(QStringView AText, int ADefault)
{
    int value = 0;
    return TryStrToInt(AText, value) ? value : ADefault;
}
