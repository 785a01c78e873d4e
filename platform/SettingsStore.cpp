#include "platform/SettingsStore.h"

#include "platform/FileDescriptor.h"

#include "platform/FileHelpers.h"
#include "platform/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray FormatMark = "UPDATER-SETTINGS 1";
const QString FolderName = QStringLiteral("ClientUpdater");

QMutex HookMutex;
std::function<void()> BeforeReplaceHook;
QString HiveOverride[2];

QByteArray Escape(const QString& AText)
{
    // An empty text becomes "%" alone, which no non-empty text escapes to, because every escaped
    // "%" is followed by two digits.
    if (AText.isEmpty())
        return "%";
    QByteArray out;
    const QByteArray utf8 = AText.toUtf8();
    out.reserve(utf8.size());
    for (char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        // Spaces, control bytes, DEL and "%" become "%XX" of the UTF-8 byte, so a field never
        // holds a space and Parse's split on spaces finds the exact fields: "a b%" becomes
        // "a%20b%25".
        if (b < 0x21 || b == 0x7F || b == '%') {
            out += '%';
            out += "0123456789ABCDEF"[b >> 4];
            out += "0123456789ABCDEF"[b & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

bool Unescape(const QByteArray& AText, QString& AResult)
{
    if (AText == "%") {
        AResult.clear();
        return true;
    }
    QByteArray out;
    out.reserve(AText.size());
    for (qsizetype i = 0; i < AText.size(); ++i) {
        if (AText[i] != '%') {
            out += AText[i];
            continue;
        }
        // A "%" needs two more bytes: in "ab%4", i is 2 and i + 2 equals the size 4, so the text
        // is refused.
        if (i + 2 >= AText.size())
            return false;
        bool ok = false;
        const int b = AText.mid(i + 1, 2).toInt(&ok, 16);
        if (!ok)
            return false;
        out += static_cast<char>(b);
        i += 2;
    }
    // The bytes are gathered first and decoded as UTF-8 once, so a character spread over several
    // "%XX" comes back whole.
    AResult = QString::fromUtf8(out);
    return true;
}

const char* TypeName(TSettingsValueType AType)
{
    switch (AType) {
    case TSettingsValueType::svString:
        return "string";
    case TSettingsValueType::svExpandString:
        return "expand";
    case TSettingsValueType::svInteger:
        return "integer";
    case TSettingsValueType::svInt64:
        return "int64";
    case TSettingsValueType::svBinary:
        return "binary";
    }
    return "string";
}

bool TypeFromName(const QByteArray& AName, TSettingsValueType& AType)
{
    for (auto type : {TSettingsValueType::svString, TSettingsValueType::svExpandString, TSettingsValueType::svInteger,
                      TSettingsValueType::svInt64, TSettingsValueType::svBinary}) {
        if (AName == TypeName(type)) {
            AType = type;
            return true;
        }
    }
    return false;
}

bool SamePath(const QString& A, const QString& B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

// True when APath lies strictly below AParent.
bool IsBelow(const QString& APath, const QString& AParent)
{
    if (AParent.isEmpty())
        return !APath.isEmpty();
    // The separator check keeps "SoftwareX" from counting as below "Software", while "Software\X"
    // does count.
    return APath.size() > AParent.size() && APath[AParent.size()] == u'\\'
        && SamePath(APath.left(AParent.size()), AParent);
}

QByteArray Encoded(const QString& APath)
{
    return QFile::encodeName(APath);
}

// A writer killed between writing its temporary file and the rename leaves that file behind;
// under the lock no other writer is running, so every one found is stale.
void RemoveStaleTemporaries(const QString& AFileName)
{
    const QFileInfo info(AFileName);
    // Only the file-name part of the prefix is matched, e.g. "user.store.tmp-*", inside the
    // target's folder; Hidden also catches names that begin with ".".
    const QString prefix = QFileInfo(TSaveFile::TemporaryPrefix(AFileName)).fileName();
    const QStringList stale = info.dir().entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : stale)
        ::unlink(Encoded(info.dir().filePath(name)).constData());
}

} // namespace

TSettingsValue TSettingsValue::String(const QString& AName, const QString& AText, bool AExpand)
{
    TSettingsValue v;
    v.Name = AName;
    v.Type = AExpand ? TSettingsValueType::svExpandString : TSettingsValueType::svString;
    v.Text = AText;
    return v;
}

TSettingsValue TSettingsValue::Integer(const QString& AName, qint32 AValue)
{
    TSettingsValue v;
    v.Name = AName;
    v.Type = TSettingsValueType::svInteger;
    v.Number = AValue;
    return v;
}

TSettingsValue TSettingsValue::Int64(const QString& AName, qint64 AValue)
{
    TSettingsValue v;
    v.Name = AName;
    v.Type = TSettingsValueType::svInt64;
    v.Number = AValue;
    return v;
}

TSettingsValue TSettingsValue::Binary(const QString& AName, const QByteArray& ABytes)
{
    TSettingsValue v;
    v.Name = AName;
    v.Type = TSettingsValueType::svBinary;
    v.Bytes = ABytes;
    return v;
}

QString TSettingsTree::NormalizePath(const QString& APath)
{
    // "\A\\B\" splits into "A" and "B" and joins to "A\B"; Find and CreateKey normalize again, so
    // callers may pass either form.
    return APath.split(u'\\', Qt::SkipEmptyParts).join(u'\\');
}

TSettingsTree::TKey* TSettingsTree::Find(const QString& APath)
{
    const QString path = NormalizePath(APath);
    for (TKey& key : FKeys) {
        if (SamePath(key.Path, path))
            return &key;
    }
    return nullptr;
}

const TSettingsTree::TKey* TSettingsTree::Find(const QString& APath) const
{
    return const_cast<TSettingsTree*>(this)->Find(APath);
}

bool TSettingsTree::KeyExists(const QString& APath) const
{
    // The empty path is the hive's root, which exists without any entry in FKeys.
    return NormalizePath(APath).isEmpty() || Find(APath) != nullptr;
}

void TSettingsTree::CreateKey(const QString& APath)
{
    const QStringList parts = NormalizePath(APath).split(u'\\', Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        // Builds "a", then "a\b", then "a\b\c", appending each one that is missing, so a key
        // created here follows its parents in FKeys and in the written file.
        path = path.isEmpty() ? part : path + u'\\' + part;
        if (!Find(path))
            FKeys.push_back(TKey{path, {}});
    }
}

bool TSettingsTree::DeleteKey(const QString& APath)
{
    const QString path = NormalizePath(APath);
    if (path.isEmpty() || !Find(path))
        return false;
    // Removes the key and every path below it in one pass.
    std::erase_if(FKeys, [&](const TKey& AKey) { return SamePath(AKey.Path, path) || IsBelow(AKey.Path, path); });
    return true;
}

const TSettingsValue* TSettingsTree::FindValue(const QString& APath, const QString& AName) const
{
    const TKey* key = Find(APath);
    if (!key)
        return nullptr;
    for (const TSettingsValue& value : key->Values) {
        if (value.Name.compare(AName, Qt::CaseInsensitive) == 0)
            return &value;
    }
    return nullptr;
}

void TSettingsTree::SetValue(const QString& APath, const TSettingsValue& AValue)
{
    CreateKey(APath);
    // An empty path creates nothing, and no key has an empty path, so the lookup fails for the
    // root.
    TKey* key = Find(APath);
    if (!key) {
        // The hive's root holds no values of its own in this store.
        throw Exception(QStringLiteral("A value needs a key: '%1'").arg(AValue.Name));
    }
    for (TSettingsValue& value : key->Values) {
        if (value.Name.compare(AValue.Name, Qt::CaseInsensitive) == 0) {
            const QString name = value.Name;
            value = AValue;
            // The stored name keeps its first case: setting "VERSION" over "Version" leaves the
            // name "Version".
            value.Name = name;
            return;
        }
    }
    key->Values.push_back(AValue);
}

bool TSettingsTree::DeleteValue(const QString& APath, const QString& AName)
{
    TKey* key = Find(APath);
    if (!key)
        return false;
    const auto removed = std::erase_if(
        key->Values, [&](const TSettingsValue& AValue) { return AValue.Name.compare(AName, Qt::CaseInsensitive) == 0; });
    return removed > 0;
}

QStringList TSettingsTree::ValueNames(const QString& APath) const
{
    QStringList names;
    if (const TKey* key = Find(APath)) {
        for (const TSettingsValue& value : key->Values)
            names << value.Name;
    }
    return names;
}

QStringList TSettingsTree::SubKeys(const QString& APath) const
{
    const QString path = NormalizePath(APath);
    QStringList names;
    for (const TKey& key : FKeys) {
        if (IsBelow(key.Path, path)) {
            // Below the root, only keys without a separator are direct children. Otherwise the
            // part after "<path>\" is kept in the key's own case, e.g. "A\B" under "a" gives "B".
            const QString rest = path.isEmpty() ? key.Path : key.Path.mid(path.size() + 1);
            if (!rest.contains(u'\\'))
                names << rest;
        }
    }
    return names;
}

QByteArray TSettingsTree::Serialize() const
{
    QByteArray out = FormatMark + '\n';
    for (const TKey& key : FKeys) {
        out += "key " + Escape(key.Path) + '\n';
        for (const TSettingsValue& value : key.Values) {
            out += "value " + Escape(value.Name) + ' ' + TypeName(value.Type) + ' ';
            switch (value.Type) {
            case TSettingsValueType::svString:
            case TSettingsValueType::svExpandString:
                out += Escape(value.Text);
                break;
            case TSettingsValueType::svInteger:
            case TSettingsValueType::svInt64:
                out += QByteArray::number(value.Number);
                break;
            case TSettingsValueType::svBinary:
                // Parse reads a lone "%" back as an empty byte array, the same as for empty text.
                out += value.Bytes.isEmpty() ? QByteArray("%") : value.Bytes.toHex();
                break;
            }
            out += '\n';
        }
    }
    out += "end\n";
    return out;
}

TSettingsTree TSettingsTree::Parse(const QByteArray& AContent, const QString& AFileName)
{
    TSettingsTree tree;
    // Zero bytes count as an empty store, like a missing file, not as a cut-off one.
    if (AContent.isEmpty())
        return tree;
    const QList<QByteArray> lines = AContent.split('\n');
    int lineNo = 0;
    const auto damaged = [&](const QString& AWhy) {
        return ESettingsStoreDamaged(QStringLiteral("The settings file \"%1\" is damaged (line %2: %3)")
                                         .arg(AFileName)
                                         .arg(lineNo)
                                         .arg(AWhy));
    };
    bool ended = false;
    TKey* current = nullptr;
    for (const QByteArray& line : lines) {
        ++lineNo;
        // Content that ends in "\n" splits into a last, empty element. "UPDATER-SETTINGS 1\nend\n"
        // gives 3 lines, and the empty third line is the last, so it passes; anything else after
        // "end" is damage.
        if (ended) {
            // Only the final line end may follow "end".
            if (!line.isEmpty() || lineNo != lines.size())
                throw damaged(QStringLiteral("text after the end"));
            continue;
        }
        if (lineNo == 1) {
            if (line != FormatMark)
                throw damaged(QStringLiteral("not a settings file of this version"));
            continue;
        }
        if (line == "end") {
            ended = true;
            continue;
        }
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2 && fields[0] == "key") {
            QString path;
            // Refuses undecodable escapes, empty paths, paths that NormalizePath would change (a
            // leading, trailing or doubled "\") and a repeat of an earlier key without regard to
            // case.
            if (!Unescape(fields[1], path) || path.isEmpty() || NormalizePath(path) != path || tree.Find(path))
                throw damaged(QStringLiteral("bad key"));
            tree.FKeys.push_back(TKey{path, {}});
            // current stays valid: FKeys grows only on a key line, which sets current again
            // straight after.
            current = &tree.FKeys.back();
            continue;
        }
        // A value line before any key leaves current null and ends as an unreadable line.
        if (fields.size() == 4 && fields[0] == "value" && current) {
            TSettingsValue value;
            bool ok = Unescape(fields[1], value.Name) && TypeFromName(fields[2], value.Type);
            if (ok) {
                switch (value.Type) {
                case TSettingsValueType::svString:
                case TSettingsValueType::svExpandString:
                    ok = Unescape(fields[3], value.Text);
                    break;
                case TSettingsValueType::svInteger: {
                    // toInt fails outside the 32-bit range, so such a number is damage rather than
                    // being cut down.
                    const int number = fields[3].toInt(&ok);
                    value.Number = number;
                    break;
                }
                case TSettingsValueType::svInt64:
                    value.Number = fields[3].toLongLong(&ok);
                    break;
                case TSettingsValueType::svBinary:
                    if (fields[3] != "%") {
                        auto decoded = QByteArray::fromHex(fields[3]);
                        // The round trip refuses what fromHex would skip or pad: "abc" or "abz" do
                        // not re-encode to themselves, while upper-case digits pass through
                        // toLower.
                        ok = decoded.toHex() == fields[3].toLower();
                        value.Bytes = decoded;
                    }
                    break;
                }
            }
            if (!ok)
                throw damaged(QStringLiteral("bad value"));
            current->Values.push_back(value);
            continue;
        }
        throw damaged(QStringLiteral("unreadable line"));
    }
    if (!ended)
        throw damaged(QStringLiteral("the file is cut off"));
    // Keys missing their parents would be unreachable by enumeration; such a file was not
    // written by this store.
    for (const TKey& key : tree.FKeys) {
        const qsizetype cut = key.Path.lastIndexOf(u'\\');
        if (cut > 0 && !tree.Find(key.Path.left(cut))) {
            lineNo = 0;
            throw damaged(QStringLiteral("key without its parent: %1").arg(key.Path));
        }
    }
    return tree;
}

bool TSettingsTree::operator==(const TSettingsTree& AOther) const
{
    if (FKeys.size() != AOther.FKeys.size())
        return false;
    for (size_t i = 0; i < FKeys.size(); ++i) {
        // Compares in stored order and with case, unlike Find, so the same keys in another order
        // or case are unequal.
        if (FKeys[i].Path != AOther.FKeys[i].Path || FKeys[i].Values != AOther.FKeys[i].Values)
            return false;
    }
    return true;
}

TSettingsStore::TSettingsStore(const QString& AFileName) : FFileName(AFileName)
{
}

QString TSettingsStore::HiveFileName(TSettingsHive AHive)
{
    // The bool index is 1 for the current user and 0 for the local machine; an empty override
    // means none is set.
    const QString& overridden = HiveOverride[AHive == TSettingsHive::shCurrentUser];
    if (!overridden.isEmpty())
        return overridden;
    if (AHive == TSettingsHive::shLocalMachine)
        return QStringLiteral("/etc/") + FolderName + QStringLiteral("/machine.store");
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + u'/' + FolderName + QStringLiteral("/user.store");
}

void TSettingsStore::SetHiveFileName(TSettingsHive AHive, const QString& AFileName)
{
    HiveOverride[AHive == TSettingsHive::shCurrentUser] = AFileName;
}

void TSettingsStore::SetBeforeReplaceHookForTesting(std::function<void()> AHook)
{
    QMutexLocker lock(&HookMutex);
    BeforeReplaceHook = std::move(AHook);
}

TSettingsTree TSettingsStore::Read() const
{
    TFileDescriptor fd(::open(Encoded(FFileName).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        // A missing file, or a missing folder on its path, is an empty store; any other open error
        // is raised.
        if (errno == ENOENT || errno == ENOTDIR)
            return TSettingsTree();
        throw EFOpenError(FFileName, errno);
    }
    QByteArray content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            // A read cut short by a signal is retried; n == 0 is the end of the file.
            if (errno == EINTR)
                continue;
            throw EFOpenError(FFileName, errno);
        }
        if (n == 0)
            break;
        content.append(buffer, n);
    }
    return TSettingsTree::Parse(content, FFileName);
}

void TSettingsStore::Update(const std::function<bool(TSettingsTree&)>& AChange)
{
    const QString folder = QFileInfo(FFileName).absolutePath();
    int folderError = 0;
    if (!ForceDirectories(folder, &folderError))
        throw EFCreateError(FFileName, folderError);
    const QString lockName = FFileName + QStringLiteral(".lock");
    // The lock has its own file because the store is replaced by rename, and a lock on the
    // replaced file would not stop the next writer, who opens the new one.
    TFileDescriptor lock(::open(Encoded(lockName).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.Get() < 0)
        throw EFCreateError(FFileName, errno);
    // flock waits for any other writer; EINTR starts the wait again.
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            throw EFCreateError(FFileName, errno);
    }
    // Everything below runs while no other writer can; the lock ends with the descriptor.
    TSettingsTree tree = Read();
    // When AChange reports no change, nothing is written and the lock ends on return.
    if (!AChange(tree))
        return;
    // Stale temporaries are removed before TSaveFile creates this writer's own file, which matches
    // the same pattern.
    RemoveStaleTemporaries(FFileName);

    TSaveFile file(FFileName);
    file.Write(tree.Serialize());
    // Flushing before the hook puts the new bytes on disk first; Commit then skips a second fsync.
    file.Flush();
    std::function<void()> hook;
    {
        QMutexLocker locker(&HookMutex);
        // The hook is copied and run after the mutex is released, so a hook that sets the hook
        // again does not wait on HookMutex itself.
        hook = BeforeReplaceHook;
    }
    if (hook)
        hook();
    file.Commit();
}
