#include "support/Screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

QString SaveScreenshot(QWidget* AWidget, const QString& AName)
{
    QString folder = QStringLiteral(UPDATER_BINARY_DIR "/screens");
    if (!QDir().mkpath(folder))
        return {};
    QString path = folder + u'/' + AName + QStringLiteral(".png");
    // The window's own frame is the window manager's; the picture shows the client area.
    return AWidget->grab().save(path) ? path : QString();
}
