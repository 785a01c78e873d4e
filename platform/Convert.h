#pragma once
// Text to integer conversions with the program's rules: leading blanks allowed, an optional
// sign, decimal digits or "$"/"0x" hexadecimal, nothing after the number, 32-bit range.

#include <QString>

bool TryStrToInt(QStringView AText, int& AValue);
// Raises EConvertError "'<text>' is not a valid integer value".
int StrToInt(QStringView AText);
int StrToIntDef(QStringView AText, int ADefault);
