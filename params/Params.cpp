/*
 * Keeps a list of named, typed parameters sorted by name without regard to case and mirrors it
 * into one section of a TQvRegistry. A subclass declares its parameters in SetDefaults through
 * SetValue. Reset runs that in mdSetDefault mode so nothing is written, and Load then replaces
 * each value with the stored one, falling back to the default when the store lacks it. Later
 * SetValue calls change memory, notify the entry's listeners and, in mdNormal mode, write that one
 * value back through Store.
 */
#include "params/Params.h"

#include "common/AppGlobals.h"
#include "platform/Exceptions.h"
#include "platform/Variant.h"

#include <algorithm>

TParams::TParams()
{
    // The root comes from RegPath with a trailing backslash added; "Params" is only the starting
    // section, which a subclass can replace before Load.
    FReg.SetRootSection(RegPath);
    FReg.SetSection(QStringLiteral("Params"));
}

qsizetype TParams::LowerBound(const QString& AName) const
{
    // This binary search depends on FValueList staying sorted by this same case-insensitive order,
    // and SetValue inserts at the returned index to keep it so. With "Alpha" and "Beta" listed,
    // "BETA" gives 1 and "Gamma" gives 2.
    const auto it = std::lower_bound(FValueList.begin(), FValueList.end(), AName, [](const TEntry& AEntry, const QString& AKey) {
        return AEntry.Name.compare(AKey, Qt::CaseInsensitive) < 0;
    });
    return it - FValueList.begin();
}

int TParams::IndexOfParam(const QString& AName) const
{
    const qsizetype index = LowerBound(AName);
    // Either past the end or a different name at the bound means the name is absent.
    if (index >= static_cast<qsizetype>(FValueList.size())
        || FValueList[index].Name.compare(AName, Qt::CaseInsensitive) != 0)
        throw Exception(QStringLiteral("Параметр %1 не найден").arg(AName));
    return static_cast<int>(index);
}

QStringList TParams::Names() const
{
    QStringList names;
    for (const TEntry& entry : FValueList)
        names << entry.Name;
    return names;
}

void TParams::Reset()
{
    // The mode is restored on both paths so that an exception from SetDefaults does not leave
    // later SetValue calls unwritten.
    const TParamMode saved = FMode;
    FMode = mdSetDefault;
    try {
        SetDefaults();
    } catch (...) {
        FMode = saved;
        throw;
    }
    FMode = saved;
}

void TParams::Load()
{
    // Reset runs first so every parameter exists with its default, which each Read call below uses
    // as its fallback.
    Reset();
    for (TEntry& entry : FValueList) {
        switch (entry.Data.vType) {
        case tpInteger:
            entry.Data.value = FReg.ReadInteger(entry.Name, entry.Data.value.toInt());
            break;
        case tpBool:
            entry.Data.value = FReg.ReadBool(entry.Name, entry.Data.value.toBool());
            break;
        case tpString:
            entry.Data.value = FReg.ReadString(entry.Name, Variant::ToStr(entry.Data.value));
            break;
        // tpInt64 entries keep their default; SetValue never creates one, because it raises for
        // 64-bit values.
        case tpInt64:
            break;
        }
    }
}

QVariant TParams::GetValue(const QString& AName) const
{
    return FValueList[IndexOfParam(AName)].Data.value;
}

QVariant TParams::Coerce(const QVariant& AValue, TParamType AType)
{
    // A known parameter keeps its type, so what is compared, kept and written always agrees.
    switch (AType) {
    case tpInteger:
        return Variant::AsInteger(AValue);
    case tpBool:
        // A non-Boolean goes through Variant::AsInteger and any nonzero result becomes true, so a
        // Boolean parameter always holds a bool.
        return AValue.metaType().id() == QMetaType::Bool ? AValue : QVariant(Variant::AsInteger(AValue) != 0);
    case tpString:
        return Variant::AsString(AValue);
    case tpInt64:
        return AValue;
    }
    return AValue;
}

void TParams::SetValue(const QString& AName, const QVariant& AValue)
{
    const qsizetype index = LowerBound(AName);
    const bool exists = index < static_cast<qsizetype>(FValueList.size())
        && FValueList[index].Name.compare(AName, Qt::CaseInsensitive) == 0;
    if (exists) {
        TEntry& entry = FValueList[index];
        const QVariant value = Coerce(AValue, entry.Data.vType);
        // Because the value is coerced before the comparison, setting true on a Boolean that
        // already holds true gives no notification and no write.
        if (value == entry.Data.value)
            return;
        entry.Data.value = value;
        // A listener may change the list; call a copy of the listeners and re-find the entry.
        const std::vector<TClientParamsListener> listeners = entry.Data.listeners;
        for (TClientParamsListener listener : listeners)
            listener();
        if (FMode == mdNormal)
            Store(FValueList[IndexOfParam(AName)]);
        return;
    }

    // A new name takes its type from the value's meta type; the unsigned and char types all count
    // as integers.
    TParamType type = tpInteger;
    switch (AValue.metaType().id()) {
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
        type = tpInteger;
        break;
    case QMetaType::QString:
        type = tpString;
        break;
    case QMetaType::Bool:
        type = tpBool;
        break;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        throw Exception(QStringLiteral("Параметр int64 пока не обрабатывается"));
    default:
        throw Exception(QStringLiteral("Неверный тип параметра"));
    }
    // Integer values are normalised through Variant::AsInteger. The new entry starts with no
    // listeners and goes in at the lower bound, which keeps the list sorted.
    TEntry entry{AName, TParamData{type == tpInteger ? QVariant(Variant::AsInteger(AValue)) : AValue, type, {}}};
    FValueList.insert(FValueList.begin() + index, entry);
    // During SetDefaults the mode is mdSetDefault, so declaring a parameter does not write it.
    if (FMode == mdNormal)
        Store(entry);
}

void TParams::Store(const TEntry& AEntry)
{
    // tpInt64 values are never written.
    switch (AEntry.Data.vType) {
    case tpInteger:
        FReg.WriteInteger(AEntry.Name, AEntry.Data.value.toInt());
        break;
    case tpBool:
        FReg.WriteBool(AEntry.Name, AEntry.Data.value.toBool());
        break;
    case tpString:
        FReg.WriteString(AEntry.Name, Variant::ToStr(AEntry.Data.value));
        break;
    case tpInt64:
        break;
    }
}

void TParams::addListener(const QString& paramName, TClientParamsListener Listener)
{
    auto& listeners = FValueList[IndexOfParam(paramName)].Data.listeners;
    // A given function pointer is added only once, so it is called once per change.
    if (std::find(listeners.begin(), listeners.end(), Listener) == listeners.end())
        listeners.push_back(Listener);
}

void TParams::removeListener(const QString& paramName, TClientParamsListener Listener)
{
    auto& listeners = FValueList[IndexOfParam(paramName)].Data.listeners;
    // Every copy is removed, and a pointer that was never added is ignored; an unknown parameter
    // name still raises from IndexOfParam.
    std::erase(listeners, Listener);
}
