#pragma once
// Runs a task document: checks its "TRUST_CODE", the session, the injected faults (honouring
// "ignore_exception" children), and hands each request to its object's handler. A root named
// "TASK" is a multi-request: its element children run in order and the reply holds one
// element per child with "completed" = "true", or "false" with the error XML in "errStr" for
// the first one that fails; the children after it are not run (their elements carry no
// "completed"). A multi-request holds at most MaxTaskParts children, and its reply at most
// MaxTaskReply bytes: a few bytes of request must not make the server build a reply of
// hundreds of megabytes.

#include "tools/appserver/TaskCall.h"

#include <pugixml.hpp>

#include <QHash>
#include <QString>

#include <memory>
#include <string>

class TFaultRules;
class TSessionStore;

struct TParsedTask {
    pugi::xml_document Doc;
    pugi::xml_node Root;
    QString Object; // the root's name as sent
    QString Action;
    bool ZipResult = false;
};

class TTaskRunner {
public:
    static constexpr size_t MaxTaskParts = 64;
    static constexpr size_t MaxTaskReply = 8 * 1024 * 1024;

    TTaskRunner(TSessionStore& ASessions, TFaultRules& AFaults);

    // The handler of an object (upper-case name); the runner does not own it.
    void Register(const QString& AObject, ITaskHandler* AHandler);

    // Raises EServerFault (bad request) with the parser's reason for text that is not XML.
    static void Parse(const std::string& AText, TParsedTask& ATask);

    // The reply text: the result markup, or an error reply ("error:..." or "QEB-...").
    void Run(const TParsedTask& ATask, const TTaskCall& ACall, std::string& AOut);

private:
    void RunOne(const pugi::xml_node& ARequest, const pugi::xml_node& AIgnoreHolder, bool APart, const TTaskCall& ACall,
        std::string& AOut);
    void RunMulti(const pugi::xml_node& ARoot, const TTaskCall& ACall, std::string& AOut);

    TSessionStore& FSessions;
    TFaultRules& FFaults;
    QHash<QString, ITaskHandler*> FHandlers;
};
