/*
 * Sends the log into a temporary data folder for each test and saves the globals it changes, so
 * that TearDown can restore them.
 */
#include "support/LogFixture.h"

#include "common/AppGlobals.h"
#include "common/Log.h"

#include <QFile>

void LogFixture::SetUp()
{
    FDataHome = std::make_unique<ScopedEnv>("XDG_DATA_HOME", QFile::encodeName(FData.Path()));
    FOldAppName = AppName;
    FOldLogSuffix = LogSuffix;
    AppName = QStringLiteral("ClientUpdater");
    LogSuffix.clear();
    // Runs last, after the application name, the suffix and XDG_DATA_HOME have been set for the
    // test.
    InitLogFolder();
}

void LogFixture::TearDown()
{
    AppName = FOldAppName;
    LogSuffix = FOldLogSuffix;
    FDataHome.reset();
}

QByteArray LogFixture::LogBytes() const
{
    QFile file(LogFileName());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
