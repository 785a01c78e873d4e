/*
 * Reads a body stream as text and copies a stream into a file. The text reader picks the encoding
 * from a byte-order mark and drops that mark. The file copy moves the stream in 64 KB pieces. Both
 * rewind the stream first, so the caller's position does not matter.
 */
#include "transport/HttpStreams.h"

#include "platform/Exceptions.h"

#include <QFile>
#include <QIODevice>
#include <QStringDecoder>

#include <cerrno>

QString StreamToString(QIODevice& AStream)
{
    AStream.seek(0);
    QByteArray bytes = AStream.readAll();
    std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(bytes);
    QStringConverter::Encoding chosen = QStringConverter::System;
    qsizetype skip = 0;
    // A mark is dropped only when encodingForData agrees with the leading bytes. Anything else is
    // decoded in the system code page with nothing skipped.
    if (encoding == QStringConverter::Utf8 && bytes.startsWith("\xEF\xBB\xBF")) {
        chosen = QStringConverter::Utf8;
        skip = 3;
    } else if (encoding == QStringConverter::Utf16LE && bytes.startsWith("\xFF\xFE")) {
        chosen = QStringConverter::Utf16LE;
        skip = 2;
    } else if (encoding == QStringConverter::Utf16BE && bytes.startsWith("\xFE\xFF")) {
        chosen = QStringConverter::Utf16BE;
        skip = 2;
    }
    QStringDecoder decoder(chosen, QStringConverter::Flag::Stateless);
    return decoder.decode(QByteArrayView(bytes).sliced(skip));
}

void SaveStreamToFile(QIODevice& AStream, const QString& AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EFCreateError(AFileName, errno ? errno : EACCES);
    AStream.seek(0);
    // The buffer lives on the stack. The copy stops at the first read result of 0 or less, whether
    // that is the end of the data or a read error.
    char buffer[64 * 1024];
    for (;;) {
        qint64 read = AStream.read(buffer, sizeof buffer);
        if (read <= 0)
            break;
        if (file.write(buffer, read) != read)
            throw EOSError::FromErrno(errno ? errno : EIO);
    }
    // flush pushes Qt's own buffer to the system, and its failure is raised like a failed write.
    if (!file.flush())
        throw EOSError::FromErrno(errno ? errno : EIO);
}
