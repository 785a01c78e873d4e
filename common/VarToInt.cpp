/*
 * Converts a variant to an integer, giving the default for Null and handing every other value to
 * Variant::AsInteger.
 */
#include "common/VarToInt.h"

#include "platform/Variant.h"

int VarToIntDef(const QVariant& AValue, int ADefault)
{
    if (Variant::IsNull(AValue))
        return ADefault;
    return Variant::AsInteger(AValue);
}

int VarToInt(const QVariant& AValue)
{
    return VarToIntDef(AValue, 0);
}
