#pragma once
// Operations over a plain array of strings, passed by reference.

#include <QString>
#include <QStringList>

using TStringArray = QStringList;

class TStringArrayPr {
public:
    static void Clear(TStringArray& Arr);
    static void Append(TStringArray& Arr, const QString& Value);
    // Index of the first element equal to Value (exact, case-sensitive).
    static bool Find(const TStringArray& Arr, const QString& Value, int& Idx);
    // Removes the first element equal to Value; true when one was removed.
    static bool Remove(TStringArray& Arr, const QString& Value);
};
