#pragma once
// TQvRegistry: one key of the settings store (the registry of the original design), addressed
// as hive + RootSection + Section. Reads open the key (creating it when missing) and leave it
// open; writes open, write and close. Values written by one process are seen by the next read of
// another: nothing is cached between calls.
//
// Floating, date/time and currency values are stored as 8 bytes of binary data (a double, or a
// 64-bit integer of ten-thousandths for currency), as the original registry accessor stores them.

#include "platform/DateTime.h"
#include "platform/SettingsStore.h"

#include <QByteArray>
#include <QString>

enum TTypeSection { tHKEY_LOCAL_MACHINE = 0, tHKEY_CURRENT_USER = 1 };
enum TTypeAccess { tKEY_ALL_ACCESS = 0, tKEY_READ = 1, tKEY_WRITE = 2 };

class TQvRegistry {
public:
    TQvRegistry() = default;
    static TQvRegistry CreateSection(const QString& aSection);

    const QString& Section() const { return FSection; }
    void SetSection(const QString& AValue) { FSection = AValue; }
    // Empty changes nothing, "Empty" (any case) clears the section, anything else becomes it.
    void SetSectionWithRules(const QString& aSection);
    TTypeSection TypeSection() const { return FTypeSection; }
    void SetTypeSection(TTypeSection AValue);
    TTypeAccess TypeAccess() const { return FTypeAccess; }
    void SetTypeAccess(TTypeAccess AValue);
    const QString& RootSection() const { return FRootSection; }
    // Adds the trailing backslash when missing.
    void SetRootSection(const QString& AValue);

    QString GetRootKeyName() const;
    // GetRootKeyName + RootSection + Section, as the messages show it.
    QString FullPath() const;

    // Opens the key, creating it when missing (not with read access). Raises
    // "Impossible to open section in the registry, the path:  <full path>".
    void Open();
    void Close();
    bool IsOpen() const { return FOpen; }

    bool ValueExists(const QString& Name);
    // Raises "Parameter <name> not found in the registry, the path: <full path>".
    void CheckValueExists(const QString& Name);

    // Without a default the value must exist; with one, a missing value gives the default. A
    // value stored as another type raises "Invalid data type for '<name>'".
    bool ReadBool(const QString& Name);
    bool ReadBool(const QString& Name, bool Default);
    int ReadInteger(const QString& Name);
    int ReadInteger(const QString& Name, int Default);
    QString ReadString(const QString& Name);
    QString ReadString(const QString& Name, const QString& Default);
    double ReadFloat(const QString& Name);
    double ReadFloat(const QString& Name, double Default);
    TDateTime ReadDate(const QString& Name);
    TDateTime ReadDate(const QString& Name, TDateTime Default);
    TDateTime ReadTime(const QString& Name);
    TDateTime ReadTime(const QString& Name, TDateTime Default);
    TDateTime ReadDateTime(const QString& Name);
    TDateTime ReadDateTime(const QString& Name, TDateTime Default);
    // Currency: a value with four decimal places.
    double ReadCurrency(const QString& Name);
    double ReadCurrency(const QString& Name, double Default);
    QByteArray ReadBinaryData(const QString& Name);
    QByteArray ReadBinaryData(const QString& Name, const QByteArray& Default);

    // With read access a write raises "Failed to set data for '<name>'".
    void WriteBool(const QString& Name, bool Value);
    void WriteInteger(const QString& Name, int Value);
    void WriteString(const QString& Name, const QString& Value);
    void WriteExpandString(const QString& Name, const QString& Value);
    void WriteFloat(const QString& Name, double Value);
    void WriteDate(const QString& Name, TDateTime Value);
    void WriteTime(const QString& Name, TDateTime Value);
    void WriteDateTime(const QString& Name, TDateTime Value);
    void WriteCurrency(const QString& Name, double Value);
    void WriteBinaryData(const QString& Name, const QByteArray& Value);

    // The key RootSection + Section with everything below it.
    bool DeleteKey();
    // A value of the open key (opened first when needed).
    bool DeleteValue(const QString& Name);

private:
    TSettingsStore Store() const;
    QString KeyPath() const;
    const TSettingsValue* Find(const TSettingsTree& ATree, const QString& Name) const;
    TSettingsValue ReadRequired(const QString& Name, TSettingsValueType AType);
    bool ReadOptional(const QString& Name, TSettingsValueType AType, TSettingsValue& AValue);
    double ReadDouble(const QString& Name, bool AHasDefault, double ADefault);
    void Write(const TSettingsValue& AValue);

    QString FSection;
    TTypeSection FTypeSection = tHKEY_CURRENT_USER;
    TTypeAccess FTypeAccess = tKEY_ALL_ACCESS;
    QString FRootSection = QStringLiteral("\\Software\\");
    bool FOpen = false;
};
