#pragma once
// A fixed-point value with four decimal places (the server's "currency"), held exactly as a
// count of ten-thousandths, and its decimal text.

#include <QString>
#include <QtGlobal>

struct TCurrency {
    qint64 Value = 0; // ten-thousandths

    static TCurrency FromUnits(qint64 AUnits) { return TCurrency {AUnits * 10000}; }
    friend bool operator==(const TCurrency&, const TCurrency&) = default;
};

// The shortest decimal text: "0", "12.5", "-0.0001" (the process's decimal separator).
QString CurrToStr(TCurrency AValue);
// Reads an optional sign, digits and at most four decimals after the process's decimal
// separator or "."; blanks around are allowed. Anything else, or a value out of range, raises
// EConvertError "'<text>' is not a valid floating point value".
TCurrency StrToCurr(const QString& AText);
