/*
 * Chooses, once at start-up, between the Qt and the console forms of the message box and the
 * dialogs, by whether the session has a display.
 */
#include "ui/MessageBoxFrontEnds.h"

#include "common/ConsoleDialogs.h"
#include "common/ConsoleMessageBox.h"
#include "platform/Display.h"
#include "ui/QtDialogs.h"
#include "ui/QtMessageBox.h"
#include "ui/Translations.h"

#include <QCoreApplication>

void InstallMessageBoxFrontEnd()
{
    if (HasDisplay()) {
        // Qt's Russian texts are loaded only when an application object already exists.
        if (QCoreApplication::instance())
            LoadRussianTranslations();
        SetMessageBoxFrontEnd(std::make_shared<TQtMessageBox>());
        SetDialogFrontEnd(std::make_shared<TQtDialogs>());
    } else {
        SetMessageBoxFrontEnd(std::make_shared<TConsoleMessageBox>());
        SetDialogFrontEnd(std::make_shared<TConsoleDialogs>());
    }
}
