#pragma once
// Variant conventions: Empty is an invalid QVariant (nothing assigned), Null is a QVariant
// holding nullptr (a value known to be absent, e.g. a missing XML attribute). They stay distinct.

#include <QString>
#include <QVariant>

namespace Variant {

inline QVariant Null()
{
    return QVariant::fromValue(nullptr);
}

inline bool IsEmpty(const QVariant& AValue)
{
    return !AValue.isValid();
}

inline bool IsNull(const QVariant& AValue)
{
    return AValue.metaType().id() == QMetaType::Nullptr;
}

// Text of a value, Null and Empty giving the empty text (the lenient conversion).
QString ToStr(const QVariant& AValue);

// The plain string conversion: Empty gives the empty text, Null raises EConvertError
// "Could not convert variant of type (Null) into type (UnicodeString)".
QString AsString(const QVariant& AValue);

// The plain integer conversion: Empty gives 0, booleans -1/0, floating values round half to
// even, texts must hold a whole number; anything else raises EConvertError.
int AsInteger(const QVariant& AValue);

// The type name the conversion errors report ("Null", "UnicodeString", "Integer"...).
QString TypeName(const QVariant& AValue);

} // namespace Variant
