/*
 * File and folder checks through stat and lstat, folder creation through std::filesystem,
 * whole-file reads through an owned descriptor, and atomic writes through TSaveFile. Every path is
 * turned into native bytes by QFile::encodeName, and an empty path makes each existence check
 * false.
 */
#include "platform/FileHelpers.h"

#include "platform/FileDescriptor.h"

#include "platform/Exceptions.h"
#include "platform/SaveFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Encoded(const QString& APath)
{
    return QFile::encodeName(APath);
}

} // namespace

bool FileExists(const QString& APath)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts.
    return !APath.isEmpty() && ::stat(Encoded(APath).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const QString& APath)
{
    struct stat st {};
    return !APath.isEmpty() && ::stat(Encoded(APath).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const QString& APath)
{
    struct stat st {};
    // lstat does not follow links, so a link that leads nowhere still counts.
    return !APath.isEmpty() && ::lstat(Encoded(APath).constData(), &st) == 0;
}

bool ForceDirectories(const QString& APath, int* AErrorCode)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(Encoded(APath).toStdString()), ec);
    // Success is judged by the folder existing afterwards, not by ec, so a folder that was already
    // there, or was made meanwhile by another process, counts.
    if (DirectoryExists(APath))
        return true;
    if (AErrorCode)
        *AErrorCode = ec ? ec.value() : ENOTDIR;
    return false;
}

QByteArray ReadFileBytes(const QString& APath)
{
    // The descriptor is closed by TFileDescriptor on every exit, the throws below included.
    TFileDescriptor fd(::open(Encoded(APath).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        throw EFOpenError(APath, errno);
    QByteArray result;
    char buffer[65536];
    for (;;) {
        // Reads in 64 KB pieces until read returns 0, retrying after EINTR.
        ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EOSError::FromErrno(errno);
        }
        if (n == 0)
            break;
        result.append(buffer, n);
    }
    return result;
}

void WriteFileAtomically(const QString& APath, const QByteArray& AContent)
{
    // Commit runs only once Write has returned, so a failed write never reaches it.
    TSaveFile file(APath);
    file.Write(AContent);
    file.Commit();
}
