#include "ui/MessageBoxFrontEnds.h"

#include "common/ConsoleMessageBox.h"
#include "platform/Display.h"
#include "ui/QtMessageBox.h"

void InstallMessageBoxFrontEnd()
{
    if (HasDisplay())
        SetMessageBoxFrontEnd(std::make_shared<TQtMessageBox>());
    else
        SetMessageBoxFrontEnd(std::make_shared<TConsoleMessageBox>());
}
