/*
 * Maps a hive, root section and section onto a key path in a settings store file, and reads and
 * writes typed values there. Each read calls Open, which makes sure the key exists, then loads the
 * whole tree afresh and checks the stored type against the requested one. Each write goes through
 * Store().Update with a callback that edits the tree, then closes. Floating and date-time values
 * are the raw 8 bytes of a double, and currency is the raw 8 bytes of a 64-bit count of
 * ten-thousandths, both in the host's byte order.
 */
#include "params/QvRegistry.h"

#include "platform/Exceptions.h"

#include <cmath>
#include <cstring>

namespace {

QByteArray DoubleBytes(double AValue)
{
    // The double's bytes are copied exactly as they lie in memory; ReadDouble reverses this with
    // the same memcpy.
    QByteArray bytes(sizeof AValue, '\0');
    std::memcpy(bytes.data(), &AValue, sizeof AValue);
    return bytes;
}

} // namespace

TQvRegistry TQvRegistry::CreateSection(const QString& aSection)
{
    // Every other setting keeps its default: current user, full access and root "\Software\".
    TQvRegistry reg;
    reg.FSection = aSection;
    return reg;
}

void TQvRegistry::SetSectionWithRules(const QString& aSection)
{
    if (aSection.isEmpty())
        return;
    if (aSection.compare(QStringLiteral("Empty"), Qt::CaseInsensitive) == 0)
        FSection.clear();
    else
        FSection = aSection;
}

void TQvRegistry::SetTypeSection(TTypeSection AValue)
{
    // Only a real change of hive closes the key. Any value other than tHKEY_LOCAL_MACHINE is kept
    // as tHKEY_CURRENT_USER.
    if (AValue != FTypeSection)
        Close();
    FTypeSection = AValue == tHKEY_LOCAL_MACHINE ? tHKEY_LOCAL_MACHINE : tHKEY_CURRENT_USER;
}

void TQvRegistry::SetTypeAccess(TTypeAccess AValue)
{
    if (AValue == FTypeAccess)
        return;
    // Values outside the three known kinds become tKEY_ALL_ACCESS.
    FTypeAccess = AValue == tKEY_READ || AValue == tKEY_WRITE ? AValue : tKEY_ALL_ACCESS;
}

void TQvRegistry::SetRootSection(const QString& AValue)
{
    FRootSection = AValue;
    // An empty root stays empty, while "Software" becomes "Software\" so that FullPath can append
    // the section directly.
    if (!FRootSection.isEmpty() && !FRootSection.endsWith(u'\\'))
        FRootSection += u'\\';
}

QString TQvRegistry::GetRootKeyName() const
{
    return FTypeSection == tHKEY_LOCAL_MACHINE ? QStringLiteral("HKEY_LOCAL_MACHINE") : QStringLiteral("HKEY_CURRENT_USER");
}

QString TQvRegistry::FullPath() const
{
    return GetRootKeyName() + FRootSection + FSection;
}

TSettingsStore TQvRegistry::Store() const
{
    // The hive only chooses which store file is used; the root and section choose the key inside
    // it.
    return TSettingsStore(TSettingsStore::HiveFileName(FTypeSection == tHKEY_LOCAL_MACHINE ? TSettingsHive::shLocalMachine
                                                                                          : TSettingsHive::shCurrentUser));
}

QString TQvRegistry::KeyPath() const
{
    // The parts are joined with a backslash whatever they contain and passed through
    // NormalizePath. FullPath is the unnormalised form used in messages.
    return TSettingsTree::NormalizePath(FRootSection + u'\\' + FSection);
}

void TQvRegistry::Open()
{
    // Closing first means a failed Open leaves FOpen false.
    Close();
    const TSettingsStore store = Store();
    const QString path = KeyPath();
    // The key is checked on a read-only snapshot first, so an existing key costs no update of the
    // store.
    if (!store.Read().KeyExists(path)) {
        // With read access a missing key cannot be created, so it is reported at once.
        if (FTypeAccess == tKEY_READ)
            throw Exception(QStringLiteral("Impossible to open section in the registry, the path:  %1").arg(FullPath()));
        try {
            TSettingsStore(store).Update([&](TSettingsTree& ATree) {
                // The key is checked again inside the update because another process may have
                // created it since the read above; false then reports no change.
                if (ATree.KeyExists(path))
                    return false;
                ATree.CreateKey(path);
                return true;
            });
        } catch (const ESettingsStoreDamaged&) {
            throw;
        } catch (const Exception&) {
            throw Exception(QStringLiteral("Impossible to open section in the registry, the path:  %1").arg(FullPath()));
        }
    }
    FOpen = true;
}

void TQvRegistry::Close()
{
    FOpen = false;
}

const TSettingsValue* TQvRegistry::Find(const TSettingsTree& ATree, const QString& Name) const
{
    return ATree.FindValue(KeyPath(), Name);
}

bool TQvRegistry::ValueExists(const QString& Name)
{
    Open();
    // Unlike CheckValueExists, this always reopens, so the key is created when missing unless
    // access is read-only.
    return Find(Store().Read(), Name) != nullptr;
}

void TQvRegistry::CheckValueExists(const QString& Name)
{
    if (!FOpen)
        Open();
    if (!Find(Store().Read(), Name))
        throw Exception(
            QStringLiteral("Parameter %1 not found in the registry, the path: %2").arg(Name, FullPath()));
}

bool TQvRegistry::ReadOptional(const QString& Name, TSettingsValueType AType, TSettingsValue& AValue)
{
    Open();
    // The tree is held in a local so the pointer Find returns stays valid until the value is
    // copied out.
    const TSettingsTree tree = Store().Read();
    const TSettingsValue* value = Find(tree, Name);
    if (!value)
        return false;
    // Plain and expandable strings are interchangeable when reading, but every other type must
    // match exactly. A mismatch raises instead of falling back to the default.
    const bool stringKind = AType == TSettingsValueType::svString || AType == TSettingsValueType::svExpandString;
    const bool isString = value->Type == TSettingsValueType::svString || value->Type == TSettingsValueType::svExpandString;
    const bool sameType = stringKind ? isString : value->Type == AType;
    if (!sameType)
        throw Exception(QStringLiteral("Invalid data type for '%1'").arg(Name));
    AValue = *value;
    return true;
}

TSettingsValue TQvRegistry::ReadRequired(const QString& Name, TSettingsValueType AType)
{
    TSettingsValue value;
    if (!ReadOptional(Name, AType, value))
        throw Exception(
            QStringLiteral("Parameter %1 not found in the registry, the path: %2").arg(Name, FullPath()));
    return value;
}

double TQvRegistry::ReadDouble(const QString& Name, bool AHasDefault, double ADefault)
{
    TSettingsValue value;
    if (AHasDefault) {
        if (!ReadOptional(Name, TSettingsValueType::svBinary, value))
            return ADefault;
    } else {
        value = ReadRequired(Name, TSettingsValueType::svBinary);
    }
    // Exactly eight bytes are required. A binary value of any other length, for example one
    // written by WriteBinaryData, raises the type error even when a default was given.
    if (value.Bytes.size() != static_cast<qsizetype>(sizeof(double)))
        throw Exception(QStringLiteral("Invalid data type for '%1'").arg(Name));
    double result = 0;
    std::memcpy(&result, value.Bytes.constData(), sizeof result);
    return result;
}

bool TQvRegistry::ReadBool(const QString& Name)
{
    // Booleans are stored as integers, so any nonzero stored number reads as true.
    return ReadInteger(Name) != 0;
}

bool TQvRegistry::ReadBool(const QString& Name, bool Default)
{
    // The default travels as 1 or 0 and comes back through the same nonzero test.
    return ReadInteger(Name, Default ? 1 : 0) != 0;
}

int TQvRegistry::ReadInteger(const QString& Name)
{
    return static_cast<int>(ReadRequired(Name, TSettingsValueType::svInteger).Number);
}

int TQvRegistry::ReadInteger(const QString& Name, int Default)
{
    TSettingsValue value;
    return ReadOptional(Name, TSettingsValueType::svInteger, value) ? static_cast<int>(value.Number) : Default;
}

QString TQvRegistry::ReadString(const QString& Name)
{
    return ReadRequired(Name, TSettingsValueType::svString).Text;
}

QString TQvRegistry::ReadString(const QString& Name, const QString& Default)
{
    TSettingsValue value;
    return ReadOptional(Name, TSettingsValueType::svString, value) ? value.Text : Default;
}

double TQvRegistry::ReadFloat(const QString& Name)
{
    return ReadDouble(Name, false, 0);
}

double TQvRegistry::ReadFloat(const QString& Name, double Default)
{
    return ReadDouble(Name, true, Default);
}

TDateTime TQvRegistry::ReadDate(const QString& Name)
{
    // Dates and times share the float format, so ReadFloat, ReadDate, ReadTime and ReadDateTime
    // all read the same stored value.
    return ReadDouble(Name, false, 0);
}

TDateTime TQvRegistry::ReadDate(const QString& Name, TDateTime Default)
{
    return ReadDouble(Name, true, Default);
}

TDateTime TQvRegistry::ReadTime(const QString& Name)
{
    return ReadDouble(Name, false, 0);
}

TDateTime TQvRegistry::ReadTime(const QString& Name, TDateTime Default)
{
    return ReadDouble(Name, true, Default);
}

TDateTime TQvRegistry::ReadDateTime(const QString& Name)
{
    return ReadDouble(Name, false, 0);
}

TDateTime TQvRegistry::ReadDateTime(const QString& Name, TDateTime Default)
{
    return ReadDouble(Name, true, Default);
}

namespace {

double CurrencyFromBytes(const QString& AName, const QByteArray& ABytes)
{
    if (ABytes.size() != static_cast<qsizetype>(sizeof(qint64)))
        throw Exception(QStringLiteral("Invalid data type for '%1'").arg(AName));
    qint64 scaled = 0;
    std::memcpy(&scaled, ABytes.constData(), sizeof scaled);
    // For example, a stored 123450 reads as 12.345.
    return static_cast<double>(scaled) / 10000.0;
}

} // namespace

double TQvRegistry::ReadCurrency(const QString& Name)
{
    return CurrencyFromBytes(Name, ReadRequired(Name, TSettingsValueType::svBinary).Bytes);
}

double TQvRegistry::ReadCurrency(const QString& Name, double Default)
{
    TSettingsValue value;
    return ReadOptional(Name, TSettingsValueType::svBinary, value) ? CurrencyFromBytes(Name, value.Bytes) : Default;
}

QByteArray TQvRegistry::ReadBinaryData(const QString& Name)
{
    return ReadRequired(Name, TSettingsValueType::svBinary).Bytes;
}

QByteArray TQvRegistry::ReadBinaryData(const QString& Name, const QByteArray& Default)
{
    TSettingsValue value;
    return ReadOptional(Name, TSettingsValueType::svBinary, value) ? value.Bytes : Default;
}

void TQvRegistry::Write(const TSettingsValue& AValue)
{
    // The write is refused before Open so that read-only access never creates the key.
    if (FTypeAccess == tKEY_READ)
        throw Exception(QStringLiteral("Failed to set data for '%1'").arg(AValue.Name));
    // Open creates the key when it is missing, and the Update below then writes the value into it.
    Open();
    const QString path = KeyPath();
    try {
        Store().Update([&](TSettingsTree& ATree) {
            ATree.SetValue(path, AValue);
            return true;
        });
    } catch (const ESettingsStoreDamaged&) {
        // The key is closed on every exit so the next read or write opens afresh. A damaged store
        // passes through unchanged; any other failure becomes the write message.
        Close();
        throw;
    } catch (const Exception&) {
        Close();
        throw Exception(QStringLiteral("Failed to set data for '%1'").arg(AValue.Name));
    }
    Close();
}

void TQvRegistry::WriteBool(const QString& Name, bool Value)
{
    // The value is stored as the integer 1 or 0, the form ReadBool expects.
    WriteInteger(Name, Value ? 1 : 0);
}

void TQvRegistry::WriteInteger(const QString& Name, int Value)
{
    Write(TSettingsValue::Integer(Name, Value));
}

void TQvRegistry::WriteString(const QString& Name, const QString& Value)
{
    Write(TSettingsValue::String(Name, Value));
}

void TQvRegistry::WriteExpandString(const QString& Name, const QString& Value)
{
    Write(TSettingsValue::String(Name, Value, true));
}

void TQvRegistry::WriteFloat(const QString& Name, double Value)
{
    Write(TSettingsValue::Binary(Name, DoubleBytes(Value)));
}

void TQvRegistry::WriteDate(const QString& Name, TDateTime Value)
{
    WriteFloat(Name, Value);
}

void TQvRegistry::WriteTime(const QString& Name, TDateTime Value)
{
    WriteFloat(Name, Value);
}

void TQvRegistry::WriteDateTime(const QString& Name, TDateTime Value)
{
    WriteFloat(Name, Value);
}

void TQvRegistry::WriteCurrency(const QString& Name, double Value)
{
    // The value is rounded to the nearest ten-thousandth: 1.23456 gives 12345.6, is stored as
    // 12346, and reads back as 1.2346.
    const auto scaled = static_cast<qint64>(std::llround(Value * 10000.0));
    QByteArray bytes(sizeof scaled, '\0');
    std::memcpy(bytes.data(), &scaled, sizeof scaled);
    Write(TSettingsValue::Binary(Name, bytes));
}

void TQvRegistry::WriteBinaryData(const QString& Name, const QByteArray& Value)
{
    Write(TSettingsValue::Binary(Name, Value));
}

bool TQvRegistry::DeleteKey()
{
    // The key is closed first because it is going away; a later read or write recreates it through
    // Open.
    Close();
    const QString path = KeyPath();
    bool deleted = false;
    try {
        Store().Update([&](TSettingsTree& ATree) {
            // The callback's result is whether anything was removed, and that result is also what
            // is returned.
            deleted = ATree.DeleteKey(path);
            return deleted;
        });
    } catch (const Exception&) {
        // Any Exception from the update gives false rather than being raised.
        return false;
    }
    return deleted;
}

bool TQvRegistry::DeleteValue(const QString& Name)
{
    // The key is opened only when not already open. Open can create the key, so a missing key is
    // created before the delete is tried.
    if (!FOpen)
        Open();
    const QString path = KeyPath();
    bool deleted = false;
    try {
        Store().Update([&](TSettingsTree& ATree) {
            deleted = ATree.DeleteValue(path, Name);
            return deleted;
        });
    } catch (const Exception&) {
        return false;
    }
    return deleted;
}
