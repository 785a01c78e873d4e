#pragma once
// The CORBA side of the server: the three objects of servintf.idl ("SessionProvider",
// "DataSetProvider", "TransactEngine", reachable by corbaloc under those keys) in front of the
// same dispatcher the HTTP side uses. Every call becomes the request the HTTP client would
// have sent (operation, session, task or job number) and gets the same reply text; one log
// line per call on standard error. The ORB serves from its own threads.
//
// Sessions: the client library carries the low 32 bits of the session id; the listener finds
// the session whose id ends in them.

#include "tools/appserver/CorbaOptions.h"

#include <memory>

class TDispatcher;
class TFaultRules;
class TSessionStore;

class TCorbaListener {
public:
    TCorbaListener(TDispatcher& ADispatcher, TFaultRules& AFaults, TSessionStore& ASessions);
    ~TCorbaListener();

    // Starts the ORB on AOptions' address (port 0: a free one) and returns the port. Raises
    // EConvertError when it cannot.
    int Start(const TCorbaOptions& AOptions);
    void Stop();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
