#pragma once
// The answer to "updater.exe --help" (or "/?"): the switches, one line each, and the exit
// statuses. Given before anything reads a setting or touches a folder.

#include <QString>

QString UpdaterUsage();

// True when the arguments ask for the usage: "--help", "-h" or "/?" anywhere among them.
bool AsksForUsage(int argc, const char* const* argv);
