#pragma once
// GUIDs as text and as keys of Qt containers.

#include "platform/ComBase.h"

#include <QHashFunctions>
#include <QString>

// The standard text form: "{" + 8-4-4-4-12 upper-case hexadecimal digits + "}".
QString GUIDToString(const TGUID& AGuid);

// Reads the standard form (braces required, either case of digits). False on anything else.
bool TryStringToGUID(const QString& AText, TGUID& AGuid);

inline size_t qHash(const TGUID& AGuid, size_t ASeed = 0) noexcept
{
    return qHashBits(&AGuid, sizeof AGuid, ASeed);
}
