/*
 * Detects a display from the X11 or Wayland environment variables.
 */
#include "platform/Display.h"

#include <QtGlobal>

bool HasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
