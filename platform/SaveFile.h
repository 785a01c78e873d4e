#pragma once
// A whole file replaced in one step: the bytes go to a temporary file beside the target, which
// is flushed to disk and renamed over the target, and then the folder is flushed, so a reader,
// or a writer killed at any moment, finds the old or the new content, never a mix.
//
// An existing target keeps its permission bits; a new one is created 0666 less the process's
// umask, which the kernel applies (the umask is never read or changed here: it belongs to the
// whole process, and other threads may be creating files). A temporary file that was not
// committed is removed by the destructor.
//
//     TSaveFile file(path);
//     file.Write(bytes);
//     file.Commit();

#include <QByteArray>
#include <QString>

class TSaveFile {
public:
    // Creates the temporary file "<target>.tmp-XXXXXX". Raises EFCreateError naming the target.
    explicit TSaveFile(const QString& AFileName);
    ~TSaveFile();
    TSaveFile(const TSaveFile&) = delete;
    TSaveFile& operator=(const TSaveFile&) = delete;

    // Raises EFCreateError naming the target.
    void Write(const QByteArray& AData);
    // Puts the written bytes on disk (Commit does it when it was not done). Raises EFCreateError.
    void Flush();
    // Renames the temporary file over the target and flushes the folder. Raises EFCreateError;
    // the target is then untouched.
    void Commit();

    // The start of every temporary file's name for a target: "<target>.tmp-".
    static QString TemporaryPrefix(const QString& AFileName);

private:
    [[noreturn]] void Fail(int AErrorCode);

    QString FFileName;
    QByteArray FTarget;
    QByteArray FTemporary;
    int FFd = -1;
    bool FFlushed = false;
};
