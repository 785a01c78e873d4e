/*
 * Loads the qtbase Russian translation from Qt's translations folder and installs it on the
 * application, at most once per process.
 */
#include "ui/Translations.h"

#include "common/Log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool LoadRussianTranslations()
{
    // Set only after a successful install, so a failed attempt is retried by a later call.
    static QTranslator* translator = nullptr;
    if (translator)
        return true;
    // Parented to the application so the installed translator lives as long as the application
    // does.
    auto* candidate = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!candidate->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        WriteLog(QStringLiteral("Qt's Russian translations not found in %1").arg(folder));
        delete candidate;
        return false;
    }
    QCoreApplication::installTranslator(candidate);
    translator = candidate;
    return true;
}
