/*
 * Answers the session actions of one request element. Each action reads attributes of ARequest and
 * calls the session store or the certificate login. It builds its reply in a document of its own,
 * whose markup is appended to AOut only at the end, so a thrown EServerFault leaves AOut as it
 * was. TSessionProvider serves the session check, both logins and logout, and TPublicObject serves
 * certificate verification. IsOpenAction tells which actions may run without a live session;
 * TTaskRunner::RunOne asks it before calling Handle.
 */
#include "tools/appserver/SessionProvider.h"

#include "tools/appserver/ServerFault.h"
#include "tools/appserver/SessionStore.h"
#include "tools/appserver/XmlText.h"

#include <QRegularExpression>

#include <pugixml.hpp>

#include "tools/appserver/CertificateLogin.h"

namespace {

bool IsPasswordForm(const QString& AForm)
{
    // Matches exactly "ver3:" followed by 32 upper-case hex digits; lower-case hex or any other
    // length is refused as a new password.
    static const QRegularExpression form(QStringLiteral("^ver3:[0-9A-F]{32}$"));
    return form.match(AForm).hasMatch();
}

} // namespace

bool TSessionProvider::IsOpenAction(const QString& AAction) const
{
    // Only these three run before a session exists; "logout" needs the caller's live session.
    return AAction == QLatin1String("check_sessions_count") || AAction == QLatin1String("login")
        || AAction == QLatin1String("crtlogin");
}

void TSessionProvider::Handle(const pugi::xml_node& ARequest, const QString& AAction, const TTaskCall& ACall,
    std::string& AOut)
{
    pugi::xml_document doc;
    pugi::xml_node reply = doc.append_child("SESSIONPROVIDER");
    if (AAction == QLatin1String("check_sessions_count")) {
        // A certificate login names no user: its certificate's serial number does.
        QString login = AttrText(ARequest, "LOGIN");
        if (login.isEmpty())
            login = FCertificates.UserOfSerial(AttrText(ARequest, "CertSN"));
        // An empty login, with no LOGIN and no user for the serial, reports no session without
        // looking one up.
        const bool exists = !login.isEmpty() && FSessions.HasOtherSession(login);
        reply.append_attribute("session_already_exists").set_value(exists ? "1" : "0");
        // Always offered, since a named user's new login closes the old session.
        reply.append_attribute("can_overwrite_session").set_value("1");
    } else if (AAction == QLatin1String("login")) {
        const QString login = AttrText(ARequest, "LOGIN");
        // The old password is checked before any change, so a new password is stored only for a
        // caller who knew the old one.
        if (!FSessions.CheckPassword(login, AttrText(ARequest, "PASSWORD")))
            throw EServerFault(ServerCode::AccessDenied, QStringLiteral("Неверное имя пользователя или пароль"));
        if (ARequest.attribute("NEW_PASSWORD")) {
            const QString form = AttrText(ARequest, "NEW_PASSWORD");
            if (TSessionStore::IsAnonymous(login))
                throw EServerFault(ServerCode::AccessDenied, QStringLiteral("Пароль анонимного пользователя не меняется"));
            if (!IsPasswordForm(form))
                throw EServerFault(ServerCode::BadRequest, QStringLiteral("Новый пароль передан не в форме ver3:<MD5>"));
            // AddUser replaces the stored form; the session below is opened under the login as
            // sent.
            FSessions.AddUser(login, form);
        }
        const qint64 id = FSessions.Open(login, ACall.Peer);
        // Open returns 0 only when this peer has reached its anonymous cap, so a named login never
        // ends here.
        if (id == 0)
            throw EServerFault(ServerCode::AccessDenied,
                QStringLiteral("Слишком много анонимных сессий с адреса %1").arg(ACall.Peer));
        reply.append_attribute("SESSION_ID").set_value(static_cast<long long>(id));
        SetAttr(reply, "USER_NAME", login);
    } else if (AAction == QLatin1String("crtlogin")) {
        // Login resolves the certificate and the signed phrase to a user name; an optional LOGIN
        // must then name that user, ignoring case.
        const QString login = FCertificates.Login(AttrText(ARequest, "CERTIFICATE"), AttrText(ARequest, "KEYPHRASE"),
            AttrText(ARequest, "SIGNEDPHRASE"), AttrText(ARequest, "CERTSN"));
        const QString named = AttrText(ARequest, "LOGIN");
        if (!named.isEmpty() && named.compare(login, Qt::CaseInsensitive) != 0)
            throw EServerFault(ServerCode::AccessDenied,
                QStringLiteral("Сертификат принадлежит пользователю %1, а не %2").arg(login, named));
        const qint64 id = FSessions.Open(login);
        reply.append_attribute("SESSION_ID").set_value(static_cast<long long>(id));
        SetAttr(reply, "USER_NAME", login);
    } else if (AAction == QLatin1String("logout")) {
        const QString named = AttrText(ARequest, "SESSION_ID");
        // A SESSION_ID attribute, if sent, must be the caller's own id in decimal; without it the
        // caller's session is closed.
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

void TPublicObject::Handle(const pugi::xml_node& ARequest, const QString& AAction, const TTaskCall&, std::string& AOut)
{
    if (AAction == QLatin1String("verify_cert")) {
        FCertificates.VerifyCertificate(AttrText(ARequest, "cert"));
        // The fixed reply is written only after VerifyCertificate has returned.
        AOut += "<PUBLIC verified=\"1\"/>";
        return;
    }
    throw EServerFault(ServerCode::BadRequest, QStringLiteral("Неизвестное действие \"%1\" объекта PUBLIC").arg(AAction));
}
