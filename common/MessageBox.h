#pragma once
// The one routine through which the program shows a message box, always captioned with the
// application title. The box itself is a front-end: the Qt message box with a display, the
// console front-end without one (ui/ installs the right one at start-up), a recording one in
// tests. Until a front-end is installed the console one answers.

#include "common/MessageBoxFlags.h"

#include <QString>

#include <memory>

class IMessageBoxFrontEnd {
public:
    virtual ~IMessageBoxFrontEnd() = default;
    // Shows a modal box and returns the answer (idOk, idYes...). May be called from any
    // thread; a front-end with windows shows them on the main thread.
    virtual int Show(const QString& ACaption, const QString& AText, int AFlags) = 0;
};

// Installs AFrontEnd (nullptr: the console front-end again) and returns the one it replaces.
std::shared_ptr<IMessageBoxFrontEnd> SetMessageBoxFrontEnd(std::shared_ptr<IMessageBoxFrontEnd> AFrontEnd);
std::shared_ptr<IMessageBoxFrontEnd> MessageBoxFrontEnd();

// Shows AText with the flags AFlags (buttons, icon, default button) captioned with
// ApplicationTitle(), and returns the answer.
int ShowMessageBox(const QString& AText, int AFlags);
