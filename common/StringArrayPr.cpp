/*
 * Thin static wrappers over QStringList. Remove goes through Find, so only the first equal element
 * is removed.
 */
#include "common/StringArrayPr.h"

void TStringArrayPr::Clear(TStringArray& Arr)
{
    Arr.clear();
}

void TStringArrayPr::Append(TStringArray& Arr, const QString& Value)
{
    Arr.append(Value);
}

bool TStringArrayPr::Find(const TStringArray& Arr, const QString& Value, int& Idx)
{
    qsizetype pos = Arr.indexOf(Value);
    if (pos < 0)
        return false;
    // Narrows the position from qsizetype to int.
    Idx = static_cast<int>(pos);
    return true;
}

bool TStringArrayPr::Remove(TStringArray& Arr, const QString& Value)
{
    int idx = 0;
    if (!Find(Arr, Value, idx))
        return false;
    Arr.removeAt(idx);
    return true;
}
