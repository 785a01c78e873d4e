/*
 * Grabs a widget into a PNG under the build folder's screens directory.
 */
#include "support/Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

QString SaveScreenshot(QWidget& AWidget, const QString& AName)
{
    const QString folder = QStringLiteral(UPDATER_BINARY_DIR "/screens");
    QDir().mkpath(folder);
    // Runs pending events first, so recent layout and paint changes appear in the grab.
    QApplication::processEvents();
    const QString file = folder + QLatin1Char('/') + AName + QStringLiteral(".png");
    AWidget.grab().save(file);
    return file;
}
