#pragma once
// What a task handler knows of the call it serves.

#include <QString>

#include <string>

namespace pugi {
class xml_node;
}

struct TTaskCall {
    QString Method;   // the HTTP operation ("job_process", "job_start")
    qint64 SessionId = 0;
    QString Login;    // the user of the live session; empty without one
    QString Peer;     // the client's address
};

// A handler of one object's actions: writes the reply markup of ARequest into AOut, or
// raises EServerFault.
class ITaskHandler {
public:
    virtual ~ITaskHandler() = default;
    // Whether the action may run without a live session (the logins and the session check).
    virtual bool IsOpenAction(const QString& AAction) const = 0;
    virtual void Handle(const pugi::xml_node& ARequest, const QString& AAction, const TTaskCall& ACall,
        std::string& AOut) = 0;
};
