#pragma once
// Environment variables of this process. Names and values are text in the locale's codeset.

#include <QString>

// The value of AName; empty when it is not set.
QString GetEnvironmentVariable(const QString& AName);
bool EnvironmentVariableExists(const QString& AName);
// Sets AName for this process and the processes it starts; false on failure.
bool SetEnvironmentVariable(const QString& AName, const QString& AValue);
bool UnsetEnvironmentVariable(const QString& AName);
