#include "platform/NamedObjects.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const SubFolder = "orvel-locks";

// A folder that only this user can enter and change.
bool IsPrivateFolder(const QByteArray& APath)
{
    struct stat st {};
    if (lstat(APath.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return st.st_uid == getuid() && (st.st_mode & 0077) == 0;
}

// APath itself is made 0700 when missing and must then be private.
bool EnsurePrivateFolder(const QByteArray& APath)
{
    if (mkdir(APath.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return IsPrivateFolder(APath);
}

QByteArray HomeFolder()
{
    QByteArray home = qgetenv("HOME");
    if (!home.isEmpty())
        return home;
    struct passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? QByteArray(pw->pw_dir) : QByteArray();
}

bool IsPlainNameChar(QChar AChar)
{
    ushort c = AChar.unicode();
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
        || c == '_' || c == '.';
}

} // namespace

namespace NamedObjects {

QString Folder()
{
    QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && IsPrivateFolder(runtime)) {
        QByteArray path = runtime + '/' + SubFolder;
        if (EnsurePrivateFolder(path))
            return QFile::decodeName(path);
    }

    // No usable runtime folder: the user's cache folder, which others cannot enter.
    QByteArray cache = qgetenv("XDG_CACHE_HOME");
    if (!cache.startsWith('/')) {
        QByteArray home = HomeFolder();
        if (!home.startsWith('/'))
            return QString();
        cache = home + "/.cache";
    }
    if (!QDir().mkpath(QFile::decodeName(cache)))
        return QString();
    QByteArray path = cache + '/' + SubFolder;
    return EnsurePrivateFolder(path) ? QFile::decodeName(path) : QString();
}

QString FileName(const QString& AName, qsizetype AMaxLength)
{
    // An empty name still needs a file; "%" alone is never produced by the escaping below.
    QString result = AName.isEmpty() ? QStringLiteral("%") : QString();
    result.reserve(AName.size());
    for (qsizetype i = 0; i < AName.size(); ++i) {
        QChar c = AName[i];
        // A leading "." would hide the file, and "." or ".." would name a folder.
        if (IsPlainNameChar(c) && !(i == 0 && c == QLatin1Char('.')))
            result.append(c);
        else
            result.append(QStringLiteral("%%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper());
    }
    if (result.size() <= AMaxLength)
        return result;
    QByteArray units(reinterpret_cast<const char*>(AName.utf16()), AName.size() * 2);
    return QLatin1Char('#')
        + QString::fromLatin1(QCryptographicHash::hash(units, QCryptographicHash::Sha256).toHex());
}

QString PathFor(const QString& AName, const QString& ASuffix, qsizetype AMaxPath)
{
    QString folder = Folder();
    if (folder.isEmpty())
        return QString();
    qsizetype room = AMaxPath - folder.size() - 1 - ASuffix.size();
    return folder + QLatin1Char('/') + FileName(AName, qMin<qsizetype>(room, 200)) + ASuffix;
}

} // namespace NamedObjects
