#pragma once
// The resource list that holds when nobody has configured one: the connection settings
// (optional), the updater itself and the client application (both required). The server
// publishes the same list by default, so the client and the server agree without any set-up.

#include <QString>

// Written on one line, two blanks of indentation per level. AClientExeName is the client's
// program file; it is listed in capitals, as every mask of the list.
QString BuiltInResourceList(const QString& AClientExeName);
