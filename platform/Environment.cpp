/*
 * Converts names and values to the locale's 8-bit encoding and passes them to Qt's environment
 * functions.
 */
#include "platform/Environment.h"

#include <QByteArray>
#include <QtGlobal>

QString GetEnvironmentVariable(const QString& AName)
{
    // A variable that is set but empty also yields an empty string.
    return qEnvironmentVariable(AName.toLocal8Bit().constData());
}

bool EnvironmentVariableExists(const QString& AName)
{
    // Tells a variable set to an empty value from one that is not set.
    return qEnvironmentVariableIsSet(AName.toLocal8Bit().constData());
}

bool SetEnvironmentVariable(const QString& AName, const QString& AValue)
{
    return qputenv(AName.toLocal8Bit().constData(), AValue.toLocal8Bit());
}

bool UnsetEnvironmentVariable(const QString& AName)
{
    return qunsetenv(AName.toLocal8Bit().constData());
}
