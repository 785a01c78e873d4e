#pragma once
// The whole server, wired from its options: sessions, jobs, the published tree, the object
// handlers, the fault rules, the dispatcher and the HTTP listener.

#include "tools/appserver/ServerOptions.h"

#include <memory>

class TPublishedTree;

class TAppServer {
public:
    // Raises EConvertError for a bad root, resource list or fault rule.
    explicit TAppServer(const TServerOptions& AOptions);
    ~TAppServer();

    int Bind(); // the port; the CORBA endpoint (when asked for) starts here too
    int CorbaPort() const { return FCorbaPort; } // -1 without one
    void Run();
    void Stop();
    void StopCorba();
    const TPublishedTree& Tree() const;

private:
    struct TParts;
    TServerOptions FOptions;
    std::unique_ptr<TParts> FParts;
    int FCorbaPort = -1;
};
