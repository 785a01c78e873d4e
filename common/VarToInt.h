#pragma once
// Variant-to-integer conversions used when reading attributes.

#include <QVariant>

// ADefault for Null; otherwise the plain conversion (Empty gives 0, a text that is not a whole
// number raises EConvertError).
int VarToIntDef(const QVariant& AValue, int ADefault);
int VarToInt(const QVariant& AValue);
