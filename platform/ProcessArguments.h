#pragma once
// The arguments this process was started with, program name first, as the system split them.

#include <QStringList>

// Read from the kernel's record of the command line, so it works before (and without) any
// QCoreApplication; texts are decoded from the locale's codeset.
QStringList ProcessArguments();
