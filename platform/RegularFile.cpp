/*
 * Opens a path with O_NONBLOCK so that a fifo or a device cannot stall the open. It keeps the
 * descriptor only when fstat shows a regular file, and then clears O_NONBLOCK again.
 */
#include "platform/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

int OpenForReading(const QString& APath, int& AError, bool AFollowLinks)
{
    const QByteArray name = QFile::encodeName(APath);
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (AFollowLinks ? 0 : O_NOFOLLOW);
    int fd;
    do {
        fd = ::open(name.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        AError = errno;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A failed fstat leaves st_mode zero, so errno is reported; a nonzero mode means the name
        // exists but is no regular file.
        AError = st.st_mode == 0 ? errno : NotRegular;
        ::close(fd);
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        AError = errno;
        ::close(fd);
        return -1;
    }
    AError = 0;
    return fd;
}

QString ErrorText(int AError)
{
    if (AError == NotRegular)
        return QStringLiteral("not a regular file");
    return QString::fromLocal8Bit(std::strerror(AError));
}

} // namespace RegularFile
