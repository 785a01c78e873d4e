/*
 * Appends stamped lines to the log file, with one mutex guarding the folder, the last written text
 * and the write itself. InitLogFolder must run before any line can land: until then LogFileName is
 * empty and WriteLog drops its text.
 */
#include "common/Log.h"

#include "common/AppGlobals.h"
#include "common/FormatSettings.h"
#include "common/VisibleText.h"
#include "platform/AnsiCodePage.h"
#include "platform/AppDataFolder.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/FileHelpers.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

// The mutex is not recursive, so code that holds it must not call LogFolder, LogFileName or
// LastLogText.
std::mutex GLogMutex;
QString GLogFolder;
QString GLastText;

void AppendToFile(const QString& APath, const QByteArray& ALine)
{
    // The file is opened for each line with O_APPEND, so each write lands at the current end. A
    // failed open loses the line without a trace.
    int fd = ::open(QFile::encodeName(APath).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    const char* data = ALine.constData();
    qsizetype left = ALine.size();
    // write may accept only part of the buffer; the loop sends the rest, retries on EINTR and
    // gives up on any other error.
    while (left > 0) {
        ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        data += n;
        left -= n;
    }
    ::close(fd);
}

} // namespace

void InitLogFolder()
{
    QString folder = RoamingAppDataFolder() + QLatin1Char('/') + AppName + QStringLiteral("/ClientLog/");
    // The folder is created outside the lock and is published only after this call.
    ForceDirectories(folder);
    std::lock_guard<std::mutex> lock(GLogMutex);
    GLogFolder = folder;
}

QString LogFolder()
{
    std::lock_guard<std::mutex> lock(GLogMutex);
    return GLogFolder;
}

QString LogFileName()
{
    QString folder = LogFolder();
    if (folder.isEmpty())
        return QString();
    if (LogSuffix.isEmpty())
        return folder + QStringLiteral("QebBoot.log");
    return folder + QStringLiteral("QebBoot_") + LogSuffix + QStringLiteral(".log");
}

QByteArray FormatLogLine(TDateTime AStamp, const QString& AText)
{
    // The log is a local file: UTF-8 whatever the locale or the peers' code page.
    return EncodeToCodeSet(DateTimeToStr(AStamp) + QLatin1Char(' ') + VisibleText(AText, TLineBreaks::Indent), "UTF-8") + "\r\n";
}

void WriteLog(const QString& AText) noexcept
{
    try {
        // The path is resolved before locking, since LogFileName takes the same mutex through
        // LogFolder.
        QString path = LogFileName();
        if (path.isEmpty())
            return;
        // Stamped under the lock so the lines of several threads stay in time order.
        std::lock_guard<std::mutex> lock(GLogMutex);
        AppendToFile(path, FormatLogLine(DateTime::Now(), AText));
        // The text is recorded even when the file write failed.
        GLastText = AText;
    } catch (...) {
        // The log must never take the program down with it.
    }
}

QString LastLogText()
{
    std::lock_guard<std::mutex> lock(GLogMutex);
    return GLastText;
}

void LogException(const std::exception& E) noexcept
{
    try {
        // Exception subclasses are logged by class name and message; any other exception by its
        // what() text, decoded in the local 8-bit encoding.
        if (const auto* e = dynamic_cast<const Exception*>(&E))
            WriteLog(e->ClassName() + QStringLiteral(": ") + e->Message());
        else
            WriteLog(QStringLiteral("std::exception: ") + QString::fromLocal8Bit(E.what()));
    } catch (...) {
    }
}
