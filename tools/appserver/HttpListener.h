#pragma once
// The HTTP side: POST at any path, one log line per request on standard error, the
// transport-level faults (HTTP 500, redirect, dropped connections, delays), reply compression
// and the reply itself, sent from a per-thread buffer that is reused from request to request.
// The connections themselves and the limits their clients must keep are THttpFront's.

#include "tools/appserver/HttpFront.h"

#include <QString>

#include <memory>
#include <string>

class TDispatcher;
class TFaultRules;

class TLibraryServer;

class THttpListener {
public:
    THttpListener(TDispatcher& ADispatcher, TFaultRules& AFaults, const THttpLimits& ALimits);
    ~THttpListener();

    // Binds; returns the port (the chosen one when APort is 0). Raises EConvertError on failure.
    int Bind(const QString& AHost, int APort);
    // Serves until Stop.
    void Run();
    void Stop();

private:
    TDispatcher& FDispatcher;
    TFaultRules& FFaults;
    std::unique_ptr<TLibraryServer> FServer;
    THttpFront FFront;
};
