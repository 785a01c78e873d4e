#pragma once
// The running process: its number and the file it runs from.

#include <QString>

// The process number of this process.
qint64 CurrentProcessId();

// Full native path of the running executable (/proc/self/exe); empty if the system does not
// tell it.
QString ExecutablePath();
