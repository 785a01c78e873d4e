#pragma once
// The new version of one file as its chunks arrive, in file order: each chunk is appended and
// summed in one pass, so whatever digest the commit checks always covers exactly the bytes on
// disk. A sink that cannot take a chunk (the disk or the user's quota is full, the file grew
// past what any file of the program may be) removes the file before it raises: a partial
// file that no run can finish must not keep the disk full.

#include <QByteArray>
#include <QString>

#include <QtGlobal>

class TBackgroundSha256;

class TDownloadSink {
public:
    // AFd is open for writing at AOffset (the caller keeps it); ACrc is the CRC-32 of the
    // AOffset bytes before it; AName is the file as the user knows it (the server's name),
    // APath where it is written. AMaxSize bounds the whole file. AHash, when given, has been fed
    // the same AOffset bytes and is fed every chunk with the CRC (a signed release's SHA-256).
    TDownloadSink(int AFd, QString APath, QString AName, qint64 AOffset, quint32 ACrc, qint64 AMaxSize, TBackgroundSha256* AHash = nullptr);

    // Raises EOSError naming the file; the file is gone then. The user reads Russian: a full
    // disk names the folder (the system's words go to the log), a file past the bound names
    // the file.
    void Append(const char* AData, qint64 ASize);
    // The same, the bytes taken over by the hash instead of copied.
    void Append(QByteArray&& AData);

    qint64 Size() const { return FSize; }
    quint32 Crc() const { return FCrc; }
    const QString& Path() const { return FPath; }

private:
    // Writes and sums the CRC: all but the hash.
    void Write(const char* AData, qint64 ASize);
    [[noreturn]] void Discard(int AError, const QString& AMessage);

    int FFd;
    QString FPath;
    QString FName;
    qint64 FSize;
    quint32 FCrc;
    qint64 FMaxSize;
    TBackgroundSha256* FHash;
    // Where the bytes not yet sent on their way to disk begin.
    qint64 FWriteBackFrom;
};
