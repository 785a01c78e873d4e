#include "platform/ProcessArguments.h"

#include <QFile>

QStringList ProcessArguments()
{
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = file.readAll();
    QStringList result;
    if (data.isEmpty())
        return result;
    // Every argument ends in a NUL, an empty one included.
    if (data.endsWith('\0'))
        data.chop(1);
    for (const QByteArray& part : data.split('\0'))
        result.append(QString::fromLocal8Bit(part));
    return result;
}
