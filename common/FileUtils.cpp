/*
 * Normalises native paths, computes CRC-32 checksums of devices, files and memory, and recognises
 * disk-full errors along with their user message. StreamCRC32 and FileCRC32 read in blocks and
 * feed each block to UpdateCRC32, starting from 0, which wraps libdeflate. FileCRC32 uses POSIX
 * calls directly and closes its descriptor before returning or raising a read error.
 */
#include "common/FileUtils.h"

#include "platform/Exceptions.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <memory>

namespace {

// Big enough that the system calls cost little beside the checksum, small enough to stay in
// the processor's cache while it is summed.
constexpr size_t FileBlockSize = 256 * 1024;
// The size of each read from a QIODevice.
constexpr qint64 StreamBlockSize = 64 * 1024;

bool IsSeparator(QChar AChar)
{
    // Only "/" counts as a separator, so NormalizePath turns "\" into "/" before comparing.
    return AChar == QLatin1Char('/');
}

} // namespace

uint32_t UpdateCRC32(uint32_t ACrc, const void* AData, size_t ASize)
{
    // libdeflate's CRC-32 is zlib's (same polynomial, same pre- and post-conditioning), only
    // several times faster on processors with carry-less multiplication.
    return libdeflate_crc32(ACrc, AData, ASize);
}

QString WithTrailingBackslash(const QString& APath)
{
    if (APath.isEmpty() || IsSeparator(APath.back()))
        return APath;
    return APath + QLatin1Char('/');
}

QString NormalizePath(const QString& APath)
{
    if (APath.isEmpty())
        return APath;
    QString path = APath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));

    QString result;
    result.reserve(path.size());
    // The first character is copied as is, so a leading "//" survives: "//x" stays "//x".
    result += path[0];
    qsizetype i = 1;
    while (i < path.size()) {
        if (IsSeparator(path[i]) && i + 1 < path.size() && IsSeparator(path[i + 1])) {
            // Pairs are taken left to right without overlap, so "a///b" becomes "a//b".
            result += QLatin1Char('/');
            i += 2;
        } else {
            result += path[i];
            ++i;
        }
    }
    // A lone "/" is kept as the root.
    while (result.size() >= 2 && IsSeparator(result.back()))
        result.chop(1);
    return result;
}

uint32_t StreamCRC32(QIODevice* AStream)
{
    if (!AStream || AStream->size() <= 0)
        return 0;
    // The position is restored on success and on a read error, so the caller can continue where it
    // was.
    qint64 saved = AStream->pos();
    uint32_t crc = 0;
    std::unique_ptr<char[]> buffer(new char[StreamBlockSize]);
    if (!AStream->seek(0))
        throw EReadError(QStringLiteral("Stream read error"));
    for (;;) {
        qint64 n = AStream->read(buffer.get(), StreamBlockSize);
        if (n < 0) {
            AStream->seek(saved);
            throw EReadError(QStringLiteral("Stream read error"));
        }
        if (n == 0)
            break;
        crc = UpdateCRC32(crc, buffer.get(), static_cast<size_t>(n));
    }
    AStream->seek(saved);
    return crc;
}

uint32_t FileCRC32(const QString& AFileName)
{
    int fd = ::open(QFile::encodeName(AFileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EFOpenError(AFileName, errno);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<char[]> buffer(new char[FileBlockSize]);
    uint32_t crc = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer.get(), FileBlockSize);
        if (n < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR)
                continue;
            // errno is saved first because close may overwrite it.
            int error = errno;
            ::close(fd);
            throw EOSError::FromErrno(error);
        }
        if (n == 0)
            break;
        crc = UpdateCRC32(crc, buffer.get(), static_cast<size_t>(n));
    }
    ::close(fd);
    return crc;
}

bool IsDiskFull(int AErrorCode)
{
    return AErrorCode == ENOSPC || AErrorCode == EDQUOT || AErrorCode == EFBIG;
}

QString DiskFullMessage(const QString& AFolder)
{
    return QStringLiteral("Недостаточно места на диске для файлов папки %1. "
                          "Освободите место на диске и запустите обновление ещё раз.")
        .arg(AFolder);
}
