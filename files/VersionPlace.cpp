/*
 * Makes room at a version's path by looking at the object itself through lstat, so a link is
 * judged as a link and not by its target. A file or link is deleted, and an empty folder is
 * removed with rmdir. Anything else, or a folder that rmdir refuses, is logged and raised as
 * ENError carrying ForeignMessage.
 */
#include "files/VersionPlace.h"

#include "common/ENError.h"
#include "common/Log.h"
#include "files/UpdaterTransaction.h"
#include "platform/Exceptions.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace VersionPlace {

QString ForeignMessage(const QString& APath)
{
    return QStringLiteral("Обновлению мешает %1: на этом месте должен быть файл, который создаёт программа обновления. "
                          "Переместите или удалите его и запустите обновление ещё раз.")
        .arg(APath);
}

void Clear(const QString& APath)
{
    const QByteArray path = QFile::encodeName(APath);
    struct stat st {};
    // When nothing stands at the path, or lstat fails for any other reason, there is nothing to
    // clear.
    if (::lstat(path.constData(), &st) != 0)
        return;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
        TUpdaterTransaction::ForceDeleteFile(APath);
        return;
    }
    if (S_ISDIR(st.st_mode) && ::rmdir(path.constData()) == 0) {
        WriteLog(QStringLiteral("Empty folder removed in place of %1").arg(APath));
        return;
    }
    // errno is saved before logging can change it; it means something only when rmdir failed on a
    // folder.
    const int error = errno;
    WriteLog(QStringLiteral("Cannot make room for %1: %2").arg(APath, S_ISDIR(st.st_mode) ? SysErrorMessage(error)
                                                                                           : QStringLiteral("not a file")));
    ENError E(ForeignMessage(APath), -1);
    LogException(E);
    throw E;
}

} // namespace VersionPlace
