/*
 * Starts a program through posix_spawn with an explicit argument vector and the current
 * environment, and returns its process number without waiting for it.
 */
#include "platform/SpawnProcess.h"

#include <QFile>

#include <cerrno>
#include <spawn.h>
#include <vector>

extern char** environ;

qint64 SpawnProcess(const QString& AProgram, const QStringList& AArguments)
{
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<size_t>(AArguments.size()) + 1);
    // The program name is encoded as a file name and also serves as argv[0]. posix_spawn does not
    // search PATH, so it must be a path.
    storage.push_back(QFile::encodeName(AProgram));
    for (const QString& argument : AArguments)
        storage.push_back(argument.toLocal8Bit());
    // argv points into storage's buffers, so storage must outlive the posix_spawn call.
    std::vector<char*> argv;
    for (QByteArray& item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, storage.front().constData(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        // posix_spawn returns its error number instead of setting errno, so it is copied into
        // errno for the caller.
        errno = rc;
        return -1;
    }
    return pid;
}
