#pragma once
// Runs one request on a connection and waits for its final result text, the form the logins
// and the update requests use: the job is sent at once, polled when the server turns it into a
// long job, and judged when it completes. A server error in the reply runs the registered
// handlers (which may send the request again) and is then raised: ENError, or the silent abort
// when a handler already told the user.
//
// Main thread only.

#include "common/XmlDom.h"

#include <QString>

class TNServer;

QString ExecAwaitedText(TNServer& AServer, const IXMLDOMElement& ADoc);
