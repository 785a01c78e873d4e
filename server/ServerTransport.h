#pragma once
// The transport a connection mode names: "HTTP" gives the HTTP transport; every other mode,
// the empty one included, gives the CORBA transport. Both read their settings from AIniFile,
// or from the connection parameter table when it is nullptr.

#include "server/INServerConnection.h"

#include <QString>

class TMemIniFile;

INServerConnectionPtr CreateServerTransport(const QString& AMode, const TMemIniFile* AIniFile);
