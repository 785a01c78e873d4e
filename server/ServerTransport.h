#pragma once
// The transports a connection can use, by connection mode. The connection object knows only
// the contract; whoever links the transports registers them once at start-up (the transport
// library's RegisterServerTransports), so the server layer never depends on them.
//
// Threads: registration and creation take a lock; both normally happen on the main thread.

#include "server/INServerConnection.h"

#include <QString>

#include <functional>

class TMemIniFile;

// Builds a transport from its settings in AIniFile, or from the connection parameter table
// when it is nullptr.
using TServerTransportFactory = std::function<INServerConnectionPtr(const TMemIniFile* AIniFile)>;

// Makes AFactory the transport of the mode AMode (compared ignoring case); the empty mode names
// the default, used for every mode that has no factory of its own. A later registration of a
// mode replaces the earlier one.
void RegisterServerTransport(const QString& AMode, TServerTransportFactory AFactory);

// The transport the mode names, or the default one. Raises Exception "No server transport is
// registered for the connection mode "<mode>"" when neither was registered.
INServerConnectionPtr CreateServerTransport(const QString& AMode, const TMemIniFile* AIniFile);
