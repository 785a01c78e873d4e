/*
 * Defines the process-wide values with their start-up defaults, and holds the message-box caption,
 * which falls back to AppName until a title is set.
 */
#include "common/AppGlobals.h"

#include "platform/CurrentProcess.h"

#include <QFileInfo>

QString AppName = QStringLiteral("QEB2");
QString ClientExeName = QStringLiteral("MainController.exe");
QString IniFileName = QStringLiteral("Qeb2Clnt.ini");
QString Prefix;
QString LogSuffix;
QString RegPath;
bool ShowProgressWindow = false;

namespace {
QString GApplicationTitle;
}

QString ApplicationTitle()
{
    // An empty title counts as unset, so AppName is read afresh on each call and a later change to
    // it shows.
    return GApplicationTitle.isEmpty() ? AppName : GApplicationTitle;
}

void SetApplicationTitle(const QString& ATitle)
{
    GApplicationTitle = ATitle;
}

QString ProgramFolder()
{
    return QFileInfo(ExecutablePath()).absolutePath();
}
