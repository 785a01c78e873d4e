#pragma once
// The object "SESSIONPROVIDER": "check_sessions_count", "login" (with a password change when
// "NEW_PASSWORD" is given), "crtlogin", "logout"; and "PUBLIC" with "verify_cert". The
// certificate checks are TCertificateLogin's.

#include "tools/appserver/TaskCall.h"

class TCertificateLogin;
class TSessionStore;

class TSessionProvider : public ITaskHandler {
public:
    TSessionProvider(TSessionStore& ASessions, const TCertificateLogin& ACertificates)
        : FSessions(ASessions), FCertificates(ACertificates) {}

    bool IsOpenAction(const QString& AAction) const override;
    void Handle(const pugi::xml_node& ARequest, const QString& AAction, const TTaskCall& ACall,
        std::string& AOut) override;

private:
    TSessionStore& FSessions;
    const TCertificateLogin& FCertificates;
};

class TPublicObject : public ITaskHandler {
public:
    explicit TPublicObject(const TCertificateLogin& ACertificates) : FCertificates(ACertificates) {}
    bool IsOpenAction(const QString& AAction) const override;
    void Handle(const pugi::xml_node& ARequest, const QString& AAction, const TTaskCall& ACall,
        std::string& AOut) override;

private:
    const TCertificateLogin& FCertificates;
};
