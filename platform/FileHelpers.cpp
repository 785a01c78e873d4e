#include "platform/FileHelpers.h"

#include "platform/FileDescriptor.h"

#include "platform/Exceptions.h"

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
    return !APath.isEmpty() && ::lstat(Encoded(APath).constData(), &st) == 0;
}

bool ForceDirectories(const QString& APath, int* AErrorCode)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(Encoded(APath).toStdString()), ec);
    if (DirectoryExists(APath))
        return true;
    if (AErrorCode)
        *AErrorCode = ec ? ec.value() : ENOTDIR;
    return false;
}

QByteArray ReadFileBytes(const QString& APath)
{
    TFileDescriptor fd(::open(Encoded(APath).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        throw EFOpenError(APath, errno);
    QByteArray result;
    char buffer[65536];
    for (;;) {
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
    QByteArray target = Encoded(APath);
    QByteArray temp = target + ".tmp-XXXXXX";
    TFileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.Get() < 0)
        throw EFCreateError(APath, errno);

    mode_t mode = 0666;
    struct stat st {};
    if (::stat(target.constData(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }

    int error = 0;
    if (::fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), AContent.constData(), static_cast<size_t>(AContent.size()))
        || ::fsync(fd.Get()) != 0)
        error = errno;
    if (::close(fd.Release()) != 0 && !error)
        error = errno;
    if (!error && ::rename(temp.constData(), target.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temp.constData());
        throw EFCreateError(APath, error);
    }
}
