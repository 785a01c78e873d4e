/*
 * Reports this process's number and, read once and then cached, the executable's path.
 */
#include "platform/CurrentProcess.h"

#include <QFile>

#include <unistd.h>

qint64 CurrentProcessId()
{
    return static_cast<qint64>(::getpid());
}

QString ExecutablePath()
{
    static const QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return path;
}
