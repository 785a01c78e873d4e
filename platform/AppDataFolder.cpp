#include "platform/AppDataFolder.h"

#include "platform/Exceptions.h"
#include "platform/FileHelpers.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString HomeFolder()
{
    QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    // A service started without HOME still has a passwd entry.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return QString::fromLocal8Bit(pw->pw_dir);
    return QString();
}

} // namespace

QString RoamingAppDataFolder()
{
    QString folder = qEnvironmentVariable("XDG_DATA_HOME");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        QString home = HomeFolder();
        if (home.isEmpty())
            throw EOSError::FromErrno(ENOENT);
        folder = home + QStringLiteral("/.local/share");
    }
    folder = QDir::cleanPath(folder);
    if (!DirectoryExists(folder)) {
        int error = 0;
        if (!ForceDirectories(folder, &error))
            throw EOSError::FromErrno(error);
        // Private to the user as the base-directory rules ask; parents follow the umask.
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    return folder;
}
