/*
 * Writes new content into a uniquely named temporary file beside the target and renames it over
 * the target in Commit. Fail and the destructor remove the temporary file whenever Commit did not
 * finish. An FFd of -1 makes Write and Flush throw EBADF.
 */
#include "platform/SaveFile.h"

#include "platform/Exceptions.h"
#include "platform/FileDescriptor.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray RandomSuffix()
{
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray result(6, '\0');
    for (char& c : result)
        c = Letters[QRandomGenerator::system()->bounded(static_cast<int>(sizeof Letters - 1))];
    return result;
}

} // namespace

QString TSaveFile::TemporaryPrefix(const QString& AFileName)
{
    return AFileName + QStringLiteral(".tmp-");
}

TSaveFile::TSaveFile(const QString& AFileName)
    : FFileName(AFileName), FTarget(QFile::encodeName(AFileName))
{
    struct stat st {};
    const bool exists = ::stat(FTarget.constData(), &st) == 0 && S_ISREG(st.st_mode);
    const QByteArray prefix = QFile::encodeName(TemporaryPrefix(AFileName));
    // O_EXCL makes a name that is already taken fail with EEXIST, the only error that leads to
    // another try, up to 100 tries.
    for (int attempt = 0; attempt < 100 && FFd < 0; ++attempt) {
        FTemporary = prefix + RandomSuffix();
        // A new file gets 0666 less the umask from the kernel; a replaced one its own mode.
        FFd = ::open(FTemporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (FFd < 0 && errno != EEXIST)
            break;
    }
    if (FFd < 0) {
        int error = errno;
        FTemporary.clear();
        throw EFCreateError(FFileName, error);
    }
    if (exists && ::fchmod(FFd, st.st_mode & 07777) != 0)
        Fail(errno);
}

TSaveFile::~TSaveFile()
{
    if (FFd >= 0)
        ::close(FFd);
    if (!FTemporary.isEmpty())
        ::unlink(FTemporary.constData());
}

void TSaveFile::Fail(int AErrorCode)
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
    if (!FTemporary.isEmpty())
        ::unlink(FTemporary.constData());
    FTemporary.clear();
    throw EFCreateError(FFileName, AErrorCode);
}

void TSaveFile::Write(const QByteArray& AData)
{
    if (FFd < 0)
        throw EFCreateError(FFileName, EBADF);
    FFlushed = false;
    if (!WriteAll(FFd, AData.constData(), static_cast<size_t>(AData.size())))
        Fail(errno);
}

void TSaveFile::Flush()
{
    if (FFd < 0)
        throw EFCreateError(FFileName, EBADF);
    if (!FFlushed && ::fsync(FFd) != 0)
        Fail(errno);
    FFlushed = true;
}

void TSaveFile::Commit()
{
    Flush();
    // Some file systems report a failed write-back only here.
    int fd = FFd;
    // FFd is cleared before close, so Fail does not close the descriptor a second time after a
    // close error.
    FFd = -1;
    if (::close(fd) != 0 || ::rename(FTemporary.constData(), FTarget.constData()) != 0)
        Fail(errno);
    FTemporary.clear();
    // The new name must survive a power loss too. Failing here changes nothing that a reader
    // sees: the new content is in place.
    const qsizetype slash = FTarget.lastIndexOf('/');
    // The folder of "/a/b" is "/a", of "/x" is "/", and of a bare "x" is ".".
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : FTarget.left(slash);
    TFileDescriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0)
        ::fsync(dir.Get());
}
