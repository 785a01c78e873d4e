#pragma once
// The typed key/value store that stands in for the registry: one file per hive, keys as a tree,
// typed values. The client and the updater share the current user's file, so every change is a
// read-modify-write under an exclusive flock on "<file>.lock", and the file is replaced in one
// step (temporary file beside it, fsync, rename, fsync of the folder): a reader, or a writer
// killed at any moment, leaves the old or the new content, never a mix. Reads take no lock.
//
// Hives: the current user's file is $XDG_CONFIG_HOME (default ~/.config)/ClientUpdater/user.store;
// the local machine's is /etc/ClientUpdater/machine.store, which normal users can only read.
//
// File format (UTF-8 text, "\n" line ends):
//     UPDATER-SETTINGS 1
//     key <path>
//     value <name> <type> <data>
//     ...
//     end
// The first line is the format's mark and version; "end" closes the file, so a cut-off file is
// recognised. "key" opens a key by its full path (parts joined with "\", no leading one); the
// "value" lines after it belong to it. <type> is one of string, expand, integer, int64, binary.
// <data> is decimal for integer and int64, hexadecimal for binary, and the text for string and
// expand. <path>, <name> and text <data> are escaped: "%", every character below 0x21 and 0x7F
// are written as "%" and two hexadecimal digits of the UTF-8 byte; an empty name or text is "%".
// Every parent of a key is listed too. Key paths and value names compare without regard to case
// and keep the case they were created with.
//
// A file that breaks these rules raises ESettingsStoreDamaged naming the file and the line; it is
// never replaced by an empty store.

#include "platform/Exceptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

UPDATER_DECLARE_EXCEPTION(ESettingsStoreDamaged, Exception)

enum class TSettingsHive { shLocalMachine, shCurrentUser };

enum class TSettingsValueType { svString, svExpandString, svInteger, svInt64, svBinary };

struct TSettingsValue {
    QString Name;
    TSettingsValueType Type = TSettingsValueType::svString;
    QString Text;         // svString, svExpandString
    qint64 Number = 0;    // svInteger (32-bit range), svInt64
    QByteArray Bytes;     // svBinary

    static TSettingsValue String(const QString& AName, const QString& AText, bool AExpand = false);
    static TSettingsValue Integer(const QString& AName, qint32 AValue);
    static TSettingsValue Int64(const QString& AName, qint64 AValue);
    static TSettingsValue Binary(const QString& AName, const QByteArray& ABytes);
    bool operator==(const TSettingsValue&) const = default;
};

// The content of one store file.
class TSettingsTree {
public:
    struct TKey {
        QString Path;
        std::vector<TSettingsValue> Values;
    };

    // "a\\b\\c" with empty parts dropped ("\\Software\\\\X\\" is "Software\\X").
    static QString NormalizePath(const QString& APath);

    bool KeyExists(const QString& APath) const;
    // Creates the key and every missing parent.
    void CreateKey(const QString& APath);
    // Removes the key with everything below it; false when it did not exist.
    bool DeleteKey(const QString& APath);
    const TSettingsValue* FindValue(const QString& APath, const QString& AName) const;
    // Creates the key when missing; replaces a value of the same name in its place.
    void SetValue(const QString& APath, const TSettingsValue& AValue);
    bool DeleteValue(const QString& APath, const QString& AName);
    QStringList ValueNames(const QString& APath) const;
    // Direct sub-keys, by their last part.
    QStringList SubKeys(const QString& APath) const;

    QByteArray Serialize() const;
    // Raises ESettingsStoreDamaged naming AFileName and the line.
    static TSettingsTree Parse(const QByteArray& AContent, const QString& AFileName);

    bool operator==(const TSettingsTree&) const;

private:
    TKey* Find(const QString& APath);
    const TKey* Find(const QString& APath) const;

    std::vector<TKey> FKeys;
};

class TSettingsStore {
public:
    explicit TSettingsStore(const QString& AFileName);

    // The file of a hive (see the header comment); tests may redirect a hive to a file.
    static QString HiveFileName(TSettingsHive AHive);
    static void SetHiveFileName(TSettingsHive AHive, const QString& AFileName);

    const QString& FileName() const { return FFileName; }

    // The current content; a missing file is an empty store. Raises ESettingsStoreDamaged, or
    // EFOpenError when the file exists but cannot be read.
    TSettingsTree Read() const;

    // Runs AChange on the current content under the store's lock and writes the result back
    // when AChange returns true. Raises EFCreateError when the lock, the temporary file or the
    // rename fails (e.g. a hive the user may only read).
    void Update(const std::function<bool(TSettingsTree&)>& AChange);

    // Test-only: called after the new content is on disk and before it replaces the file; lets
    // tests stop a writer at the worst moment.
    static void SetBeforeReplaceHookForTesting(std::function<void()> AHook);

private:
    QString FFileName;
};
