/*
 * Converts QVariant values to text and integers while keeping Empty and Null apart. Every failed
 * conversion goes through CastError, whose message names the source type as TypeName reports it.
 */
#include "platform/Variant.h"

#include "platform/Convert.h"
#include "platform/Exceptions.h"

#include <cmath>
#include <limits>

namespace Variant {
namespace {

[[noreturn]] void CastError(const QVariant& AValue, const QString& ATarget)
{
    throw EConvertError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                            .arg(TypeName(AValue), ATarget));
}

} // namespace

QString TypeName(const QVariant& AValue)
{
    // Empty is tested first, so it is never reported by a meta type name.
    if (IsEmpty(AValue))
        return QStringLiteral("Empty");
    switch (AValue.metaType().id()) {
    case QMetaType::Nullptr:
        return QStringLiteral("Null");
    case QMetaType::QString:
        return QStringLiteral("UnicodeString");
    case QMetaType::Bool:
        return QStringLiteral("Boolean");
    case QMetaType::Int:
        return QStringLiteral("Integer");
    case QMetaType::LongLong:
        return QStringLiteral("Int64");
    case QMetaType::Double:
        return QStringLiteral("Double");
    default:
        // Other types report Qt's own meta type name.
        return QString::fromLatin1(AValue.metaType().name());
    }
}

QString ToStr(const QVariant& AValue)
{
    if (IsEmpty(AValue) || IsNull(AValue))
        return QString();
    return AValue.toString();
}

QString AsString(const QVariant& AValue)
{
    if (IsNull(AValue))
        CastError(AValue, QStringLiteral("UnicodeString"));
    if (IsEmpty(AValue))
        return QString();
    // Booleans give "True" or "False" rather than QVariant's lower-case text.
    if (AValue.metaType().id() == QMetaType::Bool)
        return AValue.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (!AValue.canConvert<QString>())
        CastError(AValue, QStringLiteral("UnicodeString"));
    return AValue.toString();
}

int AsInteger(const QVariant& AValue)
{
    if (IsEmpty(AValue))
        return 0;
    switch (AValue.metaType().id()) {
    case QMetaType::Nullptr:
        CastError(AValue, QStringLiteral("Integer"));
    case QMetaType::Bool:
        return AValue.toBool() ? -1 : 0;
    case QMetaType::QString: {
        int value = 0;
        const QString text = AValue.toString();
        if (!TryStrToInt(text, value))
            CastError(AValue, QStringLiteral("Integer"));
        return value;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        // nearbyint follows the current rounding mode, which by default rounds half to even: 2.5
        // gives 2 and 3.5 gives 4.
        const double value = std::nearbyint(AValue.toDouble());
        // The range test is negated so that NaN, for which both comparisons are false, also
        // raises.
        if (!(value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()))
            CastError(AValue, QStringLiteral("Integer"));
        return static_cast<int>(value);
    }
    default: {
        bool ok = false;
        // Remaining types, such as LongLong, go through toLongLong. A value such as 3000000000
        // lies outside int and raises.
        const qlonglong value = AValue.toLongLong(&ok);
        if (!ok || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            CastError(AValue, QStringLiteral("Integer"));
        return static_cast<int>(value);
    }
    }
}

} // namespace Variant
