#pragma once
// TParams: a named set of typed parameters with defaults, kept in memory and mirrored in one
// key of the settings store. Values are read once (Load) and written back one by one whenever a
// caller changes one in normal mode; defaults are applied in memory only.
// Main thread only: no lock is taken.

#include "params/QvRegistry.h"

#include <QString>
#include <QVariant>

#include <vector>

enum TParamMode { mdNormal = 0, mdSetDefault = 1 };
enum TParamType { tpInteger = 0, tpBool = 1, tpString = 2, tpInt64 = 3 };
using TClientParamsListener = void (*)();

struct TParamData {
    QVariant value;
    TParamType vType = tpInteger;
    std::vector<TClientParamsListener> listeners;
};

class TParams {
public:
    TParams();
    virtual ~TParams() = default;
    TParams(const TParams&) = delete;
    TParams& operator=(const TParams&) = delete;

    // Reset, then every declared parameter read from the store with its current value as default.
    virtual void Load();
    // Applies the defaults (SetDefaults in mdSetDefault mode; the mode is restored afterwards).
    void Reset();

    QVariant GetValue(const QString& AName) const;
    // An unchanged value changes nothing; a changed one is stored, its listeners are called in
    // the order added, and in mdNormal mode it is written to the store. A new name takes its type
    // from the value: integers up to 32 bits, strings, Booleans; 64-bit integers raise
    // "Параметр int64 пока не обрабатывается", anything else "Неверный тип параметра".
    void SetValue(const QString& AName, const QVariant& AValue);
    // Raises "Параметр <name> не найден".
    int IndexOfParam(const QString& AName) const;

    void addListener(const QString& paramName, TClientParamsListener Listener);
    void removeListener(const QString& paramName, TClientParamsListener Listener);

    QString CurrentSection() const { return FReg.Section(); }
    void SetCurrentSection(const QString& AValue) { FReg.SetSection(AValue); }
    TParamMode Mode() const { return FMode; }
    TQvRegistry& Registry() { return FReg; }

    // Parameter names in the list's order (sorted without regard to case).
    QStringList Names() const;

protected:
    virtual void SetDefaults() = 0;

private:
    struct TEntry {
        QString Name;
        TParamData Data;
    };

    // Position of the name in the sorted list, or where it would go.
    qsizetype LowerBound(const QString& AName) const;
    static QVariant Coerce(const QVariant& AValue, TParamType AType);
    void Store(const TEntry& AEntry);

    TParamMode FMode = mdNormal;
    std::vector<TEntry> FValueList;
    TQvRegistry FReg;
};
