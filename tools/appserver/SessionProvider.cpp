#include "tools/appserver/SessionProvider.h"

#include "tools/appserver/ServerFault.h"
#include "tools/appserver/SessionStore.h"
#include "tools/appserver/XmlText.h"

#include <pugixml.hpp>

namespace {

EServerFault CertificatesNotServed()
{
    return EServerFault(ServerCode::NotServed, QStringLiteral("Вход по сертификату на этом сервере не настроен"));
}

} // namespace

bool TSessionProvider::IsOpenAction(const QString& AAction) const
{
    return AAction == QLatin1String("check_sessions_count") || AAction == QLatin1String("login")
        || AAction == QLatin1String("crtlogin");
}

void TSessionProvider::Handle(const pugi::xml_node& ARequest, const QString& AAction, const TTaskCall& ACall,
    std::string& AOut)
{
    pugi::xml_document doc;
    pugi::xml_node reply = doc.append_child("SESSIONPROVIDER");
    if (AAction == QLatin1String("check_sessions_count")) {
        const bool exists = FSessions.HasOtherSession(AttrText(ARequest, "LOGIN"));
        reply.append_attribute("session_already_exists").set_value(exists ? "1" : "0");
        reply.append_attribute("can_overwrite_session").set_value("1");
    } else if (AAction == QLatin1String("login")) {
        const QString login = AttrText(ARequest, "LOGIN");
        if (!FSessions.CheckPassword(login, AttrText(ARequest, "PASSWORD")))
            throw EServerFault(ServerCode::AccessDenied, QStringLiteral("Неверное имя пользователя или пароль"));
        if (ARequest.attribute("NEW_PASSWORD"))
            throw EServerFault(ServerCode::NotServed, QStringLiteral("Смена пароля на этом сервере не поддерживается"));
        const qint64 id = FSessions.Open(login);
        reply.append_attribute("SESSION_ID").set_value(static_cast<long long>(id));
        SetAttr(reply, "USER_NAME", login);
    } else if (AAction == QLatin1String("crtlogin")) {
        throw CertificatesNotServed();
    } else if (AAction == QLatin1String("logout")) {
        const QString named = AttrText(ARequest, "SESSION_ID");
        if (!named.isEmpty() && named != QString::number(ACall.SessionId))
            throw EServerFault(ServerCode::AccessDenied, QStringLiteral("Можно закрыть только свою сессию"));
        FSessions.Close(ACall.SessionId);
    } else {
        throw EServerFault(ServerCode::BadRequest,
            QStringLiteral("Неизвестное действие \"%1\" объекта SESSIONPROVIDER").arg(AAction));
    }
    AOut += ElementMarkup(reply);
}

bool TPublicObject::IsOpenAction(const QString& AAction) const
{
    return AAction == QLatin1String("verify_cert");
}

void TPublicObject::Handle(const pugi::xml_node&, const QString& AAction, const TTaskCall&, std::string&)
{
    if (AAction == QLatin1String("verify_cert"))
        throw CertificatesNotServed();
    throw EServerFault(ServerCode::BadRequest, QStringLiteral("Неизвестное действие \"%1\" объекта PUBLIC").arg(AAction));
}
