#pragma once
// The object "SESSIONPROVIDER": "check_sessions_count", "login", "crtlogin", "logout"; and
// "PUBLIC" with "verify_cert" (certificate logins are not configured on this server).

#include "tools/appserver/TaskCall.h"

class TSessionStore;

class TSessionProvider : public ITaskHandler {
public:
    explicit TSessionProvider(TSessionStore& ASessions) : FSessions(ASessions) {}

    bool IsOpenAction(const QString& AAction) const override;
    void Handle(const pugi::xml_node& ARequest, const QString& AAction, const TTaskCall& ACall,
        std::string& AOut) override;

private:
    TSessionStore& FSessions;
};

class TPublicObject : public ITaskHandler {
public:
    bool IsOpenAction(const QString& AAction) const override;
    void Handle(const pugi::xml_node& ARequest, const QString& AAction, const TTaskCall& ACall,
        std::string& AOut) override;
};
