// The logins and the logout of TNServer.

#include "server/NServer.h"

#include "common/AppGlobals.h"
#include "common/ENError.h"
#include "common/Log.h"
#include "common/Md5.h"
#include "common/MemIniFile.h"
#include "common/MessageBox.h"
#include "common/MessageBoxFlags.h"
#include "common/XMLPr.h"
#include "platform/AnsiCodePage.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/FileHelpers.h"
#include "server/NServerTask.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace {

// The object name of the session requests. GetNServerTaskIntf with type 1 upper-cases it into the
// root element's name, so the check, both logins and the logout all address the same root.
const QString SessionProvider = QStringLiteral("SESSIONPROVIDER");


// Callers compare the result with exact values such as "1" or "0", so any other text, including an
// empty one, counts as not set.
QString ReplyAttr(const IXMLDOMElement& ARoot, const QString& AName)
{
    QString text;
    XMLPr::TryGetAttrText(ARoot, AName, text);
    return text;
}

// "SESSION_ID" as a signed 64-bit number; anything else is the conversion error.
qint64 ReadSessionId(const IXMLDOMElement& ARoot)
{
    // The text is trimmed first, so " 42 " gives 42, while empty text or "4x" fails the conversion
    // and raises the error below.
    const QString text = ReplyAttr(ARoot, QStringLiteral("SESSION_ID"));
    bool ok = false;
    const qint64 id = text.trimmed().toLongLong(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return id;
}

} // namespace

// Both the password and any new password are sent in this form: the "ver3:" prefix followed by
// Md5Hex of the text in the peer code page. An empty password, as for the "nobody" login, is
// hashed as well.
QString TransmittedPasswordForm(const QString& APassword)
{
    return QStringLiteral("ver3:") + Md5Hex(ToPeerCodePage(APassword));
}

// The date part is always zero-padded year-month-day. The time is appended only when some part of
// it is non-zero: 9:05:03.007 adds "T09:05:03.007", while an exact midnight sends the date alone,
// which the floored work dates below rely on.
QString WorkDateText(TDateTime AWorkDate)
{
    int year = 0, month = 0, day = 0;
    DateTime::DecodeDate(AWorkDate, year, month, day);
    QString text = QStringLiteral("%1-%2-%3")
                       .arg(year, 4, 10, QLatin1Char('0'))
                       .arg(month, 2, 10, QLatin1Char('0'))
                       .arg(day, 2, 10, QLatin1Char('0'));
    int hour = 0, minute = 0, second = 0, msec = 0;
    DateTime::DecodeTime(AWorkDate, hour, minute, second, msec);
    if (hour != 0 || minute != 0 || second != 0 || msec != 0)
        text += QStringLiteral("T%1:%2:%3.%4")
                    .arg(hour, 2, 10, QLatin1Char('0'))
                    .arg(minute, 2, 10, QLatin1Char('0'))
                    .arg(second, 2, 10, QLatin1Char('0'))
                    .arg(msec, 3, 10, QLatin1Char('0'));
    return text;
}

TDesignTimeSettings& DesignTimeSettings()
{
    // A function-local static, so there is one settings object per process, created on first use.
    // InitForDesign and OpenForDesign read its Folder, UserName and Password.
    static TDesignTimeSettings settings;
    return settings;
}

// Returns quietly unless the server reports "session_already_exists" as exactly "1". Then
// "can_overwrite_session" of "0" refuses with ENError code -1; any other value asks the user, and
// any answer but Yes ends the login with the silent EAbort.
void TNServer::CheckSessions(const QString& ALogin, const QString& ACertSN, const QString&)
{
    // The request carries one serial number: the certificate's own, which names the user's
    // certificate; the issuer's number only tells which authority issued it.
    const INServerTaskPtr request = GetNServerTaskIntf(this, 1, SessionProvider, QStringLiteral("check_sessions_count"));
    request->SetAttribute(QStringLiteral("LOGIN"), ALogin);
    request->SetAttribute(QStringLiteral("CertSN"), ACertSN);
    const IXMLDOMElement reply = request->ExecNode();
    if (ReplyAttr(reply, QStringLiteral("session_already_exists")) != u"1")
        return;
    // A certificate login passes an empty login, so the message then names the certificate's
    // serial number.
    const QString name = ALogin.isEmpty() ? ACertSN : ALogin;
    if (ReplyAttr(reply, QStringLiteral("can_overwrite_session")) == u"0")
        throw ENError(QStringLiteral("Для пользователя с логином '%1' уже существует открытая сессия. "
                                     "Вход в систему невозможен.").arg(name), -1);
    const int answer = ShowMessageBox(
        QStringLiteral("Для пользователя с логином '%1' уже существует открытая сессия, которая будет закрыта "
                       "в случае создания новой. Продолжить с закрытием старой сессии?").arg(name),
        mbYesNo | mbIconQuestion);
    if (answer != idYes)
        throw EAbort();
}

void TNServer::Open(const QString& AUserName, const QString& APassword, qint64 ABudget_ID, TDateTime AWorkDate)
{
    // An empty new password means the NEW_PASSWORD attribute is not sent.
    Open(AUserName, APassword, QString(), ABudget_ID, AWorkDate);
}

void TNServer::Open(const QString& AUserName, const QString& APassword, const QString& ANewPassword,
    qint64 ABudget_ID, TDateTime AWorkDate)
{
    CheckInactive();
    // Initialisation happens on first use only, without an ini object.
    if (!Initialized())
        Init(static_cast<const TMemIniFile*>(nullptr));
    const INServerConnectionPtr intf = Transport();
    // Every failure, including the user declining in CheckSessions, clears FActive and disconnects
    // before rethrowing, so a failed login leaves no open connection behind.
    try {
        // The second argument is false for the password login and true for the certificate login.
        intf->Connect(AUserName, false);
        // The session check runs before the login request, so declining stops the login before any
        // credentials are sent.
        CheckSessions(AUserName, QString(), QString());
        const INServerTaskPtr request = GetNServerTaskIntf(this, 1, SessionProvider, QStringLiteral("login"));
        request->SetAttribute(QStringLiteral("LOGIN"), AUserName);
        request->SetAttribute(QStringLiteral("PASSWORD"), TransmittedPasswordForm(APassword));
        if (!ANewPassword.isEmpty())
            request->SetAttribute(QStringLiteral("NEW_PASSWORD"), TransmittedPasswordForm(ANewPassword));
        request->SetAttribute(QStringLiteral("BUDGET_ID"), QString::number(ABudget_ID));
        request->SetAttribute(QStringLiteral("CURDATE"), WorkDateText(AWorkDate));
        // The stored user name is the one typed here, whereas OpenCert stores the name the server
        // returns.
        TakeSession(*intf, request->ExecNode(), AUserName, ABudget_ID, AWorkDate);
    } catch (...) {
        FActive = false;
        intf->Disconnect();
        throw;
    }
}

void TNServer::OpenCert(const QString& AUserName, const QString& AKeyPhrase, const QString& ASignedPhrase,
    const QString& ACertSN, const QString& ACertIssuerSN, const QString& ACertEncodedBlob, qint64 ABudget_ID,
    TDateTime AWorkDate)
{
    CheckInactive();
    if (!Initialized())
        Init(static_cast<const TMemIniFile*>(nullptr));
    const INServerConnectionPtr intf = Transport();
    try {
        intf->Connect(AUserName, true);
        // The certificate is verified first by the "PUBLIC" object. Only a raised failure matters
        // here, because the reply text is discarded.
        const INServerTaskPtr verify = GetNServerTaskIntf(this, 1, QStringLiteral("PUBLIC"), QStringLiteral("verify_cert"));
        verify->SetAttribute(QStringLiteral("signFormat"), QStringLiteral("0"));
        verify->SetAttribute(QStringLiteral("cert"), ACertEncodedBlob);
        verify->ExecStr();
        CheckSessions(QString(), ACertSN, ACertIssuerSN);
        const INServerTaskPtr request = GetNServerTaskIntf(this, 1, SessionProvider, QStringLiteral("crtlogin"));
        request->SetAttribute(QStringLiteral("LOGIN"), AUserName);
        request->SetAttribute(QStringLiteral("KEYPHRASE"), AKeyPhrase);
        request->SetAttribute(QStringLiteral("SIGNEDPHRASE"), ASignedPhrase);
        request->SetAttribute(QStringLiteral("CERTSN"), ACertSN);
        request->SetAttribute(QStringLiteral("CERTISSUERSN"), ACertIssuerSN);
        request->SetAttribute(QStringLiteral("CERTIFICATE"), ACertEncodedBlob);
        request->SetAttribute(QStringLiteral("BUDGET_ID"), QString::number(ABudget_ID));
        request->SetAttribute(QStringLiteral("CURDATE"), WorkDateText(AWorkDate));
        const IXMLDOMElement reply = request->ExecNode();
        // The user name comes from the reply's "USER_NAME" attribute, empty when the reply has
        // none.
        TakeSession(*intf, reply, ReplyAttr(reply, QStringLiteral("USER_NAME")), ABudget_ID, AWorkDate);
    } catch (...) {
        FActive = false;
        intf->Disconnect();
        throw;
    }
}

void TNServer::TakeSession(INServerConnection& AIntf, const IXMLDOMElement& AReply, const QString& AUserName,
    qint64 ABudget_ID, TDateTime AWorkDate)
{
    // The session id is read before any field changes, so a reply without a usable SESSION_ID
    // throws and leaves the server's state as it was. FActive is set last.
    FSessionID = ReadSessionId(AReply);
    FUserName = AUserName;
    FBudget_ID = ABudget_ID;
    FWorkDate = AWorkDate;
    AIntf.SetSessionID(FSessionID);
    FActive = true;
}

void TNServer::Close(bool ARaiseMode)
{
    // Closing an inactive server does nothing, so calling Close twice is harmless.
    if (!FActive)
        return;
    // The connection used for the disconnect is taken before the logout request runs.
    const INServerConnectionPtr intf = Intf();
    std::exception_ptr failure;
    DisableInteractive();
    try {
        Transport()->PrepareLogout();
        const INServerTaskPtr request = GetNServerTaskIntf(this, 1, SessionProvider, QStringLiteral("logout"));
        request->SetAttribute(QStringLiteral("SESSION_ID"), QString::number(FSessionID));
        request->ExecStr();
    } catch (const std::exception& E) {
        const auto* own = dynamic_cast<const Exception*>(&E);
        // The log shows the platform Exception's Message when it is one; otherwise it shows what()
        // decoded as local 8-bit text.
        WriteLog(QStringLiteral("NServer logout error: ") + (own ? own->Message() : QString::fromLocal8Bit(E.what())));
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        if (intf)
            intf->Disconnect();
    } catch (...) {
        // The logout's failure takes precedence; a disconnect failure is kept only when the logout
        // succeeded.
        if (!failure)
            failure = std::current_exception();
    }
    // Interactivity is restored and FActive cleared whether or not anything failed, so a failed
    // logout still leaves the server closed.
    EnableInteractive();
    FActive = false;
    if (failure && ARaiseMode)
        std::rethrow_exception(failure);
}

void TNServer::OpenNoBody()
{
    // The name comparison ignores case, so an active "Nobody" session is reused as it is.
    if (FActive && FUserName.toLower() == u"nobody")
        return;
    // Errors from the previous session's logout are swallowed here, unlike in OpenForDesign.
    Close(false);
    // Flooring Now drops the time of day, so the work date is sent as a date only, with budget 0
    // and an empty password.
    Open(QStringLiteral("nobody"), QString(), 0, std::floor(DateTime::Now()));
}

void TNServer::InitForDesign()
{
    // The design-time folder was a fixed drive path of the developers' machines; here it is a
    // setting, and without one the built-in settings for this machine answer.
    const QString folder = DesignTimeSettings().Folder;
    // Only the file-name part of IniFileName is looked for inside the folder.
    const QString iniName = QFileInfo(IniFileName).fileName();
    if (!folder.isEmpty() && FileExists(QDir(folder).filePath(iniName))) {
        const TMemIniFile ini(QDir(folder).filePath(iniName));
        Init(&ini);
        return;
    }
    TMemIniFile ini;
    // With no folder, or no ini file in it, the settings are built in memory: server mode and
    // server address.
    ini.WriteString(QStringLiteral("SERVER"), QStringLiteral("ServerMode"), QStringLiteral("CORBA"));
    ini.WriteString(QStringLiteral("CORBA"), QStringLiteral("Server"), QStringLiteral("localhost:2001"));
    Init(&ini);
}

void TNServer::OpenForDesign()
{
    // Any logout error is raised here, and a failure stops OpenForDesign before the new login.
    Close(true);
    if (!Initialized())
        InitForDesign();
    // The design login uses the configured user name and password, budget 0 and today's date at
    // midnight.
    Open(DesignTimeSettings().UserName, DesignTimeSettings().Password, 0, std::floor(DateTime::Now()));
}
