// Logins and the logout of the server connection against the reference server: the anonymous
// login, password logins with the session question, the password change, the logout, and
// certificate logins with certificates made by openssl for the test.

#include "common/ENError.h"
#include "common/MemIniFile.h"
#include "common/MessageBoxFlags.h"
#include "platform/AnsiCodePage.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "server/NServer.h"

#include "support/AppServerProcess.h"
#include "support/QtPrinters.h"
#include "support/RecordingMessageBox.h"
#include "support/TempFolder.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

#include <csignal>

namespace {

class Login : public testing::Test {
protected:
    // Writes a MAINCONTROLLER.EXE holding the text client into the folder, then launches the
    // server on that folder with alice and bob registered by their transmitted digests. Extra
    // arguments go after these users, so a test can add more users or the certificate options.
    // Server stays null until this runs, so Connect and Logged need Start first.
    void Start(const QStringList& AArguments = {})
    {
        Folder.Write(QStringLiteral("MAINCONTROLLER.EXE"), "client");
        Server = std::make_unique<AppServerProcess>(Folder.Path(),
            QStringList{"--user", "alice:" + TransmittedPasswordForm("secret"), "--user", "bob:" + TransmittedPasswordForm("other")}
                + AArguments);
    }

    // Builds an in-memory ini with ServerMode=HTTP and the running server's URL and hands it to
    // Init. Any TNServer can be connected this way, so a test can open a second connection to the
    // same server.
    void Connect(TNServer& AServer)
    {
        const TMemIniFile ini = TMemIniFile::FromText(QStringLiteral("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=") + Server->Url() + u'\n');
        AServer.Init(&ini);
    }

    // Counts the operation with a space on each side in the whole server log since start, so a
    // name is not counted inside a longer one that begins or ends with it; the counts are
    // cumulative over the test.
    int Logged(const QString& AOperation) { return Server->Log().count(QLatin1Char(' ') + AOperation + QLatin1Char(' ')); }

    TempFolder Folder;
    // Owned so that a test that kills the process can reset it and leave no handle to a dead
    // server.
    std::unique_ptr<AppServerProcess> Server;
    TNServer Connection;
};

// Checks the pure helpers. WorkDateText writes a bare date as yyyy-MM-dd and adds the time to the
// millisecond when there is one: 9:05:07 and 42 ms become T09:05:07.042.
TEST(LoginForms, PasswordAndWorkDate)
{
    EXPECT_EQ(TransmittedPasswordForm(QString()), "ver3:D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(TransmittedPasswordForm("secret"), "ver3:5EBE2294ECD0E0F08EAB7690D2A6EE69");
    EXPECT_EQ(WorkDateText(DateTime::EncodeDate(2026, 12, 15)), "2026-12-15");
    EXPECT_EQ(WorkDateText(DateTime::EncodeDate(2026, 12, 15) + DateTime::EncodeTime(9, 5, 7, 42)), "2026-12-15T09:05:07.042");
}

// The server also serves Windows clients, whose digest is taken over the password in their code
// page: windows-1251 unless the connection ini names another.
TEST(LoginForms, ACyrillicPasswordIsDigestedInTheWindowsPeersCodePage)
{
    // With the default peer code page this is the windows-1251 digest the comment above describes.
    EXPECT_EQ(TransmittedPasswordForm(QStringLiteral("Пароль1")), "ver3:36C0A954EF35CE99ECC3626A739157EE");
    // Changing the peer code page changes the bytes that are digested, so the same text gets
    // another digest.
    ASSERT_TRUE(SetPeerCodePage(QStringLiteral("KOI8-R")));
    EXPECT_EQ(TransmittedPasswordForm(QStringLiteral("Пароль1")), "ver3:19C07E51C45CF082C8910480B8122D5E");
    // Back to the default so later tests in the same process digest as before.
    SetPeerCodePage(DefaultPeerCodePage);
}

// The server's own digest ("appserver --password-form") for a password, in the code page its
// option names (none: its default).
QString ServerPasswordForm(const QString& APassword, const QString& ACodePage = QString())
{
    // Runs the server executable with --password-form, feeds the password as one UTF-8 line on
    // standard input and reads the digest from standard output. Closing the write channel ends the
    // input so the process can finish.
    QProcess process;
    QStringList arguments{"--password-form"};
    if (!ACodePage.isEmpty())
        arguments << "--code-page" << ACodePage;
    process.start(AppServerProcess::ExecutablePath(), arguments);
    process.write((APassword + u'\n').toUtf8());
    process.closeWriteChannel();
    // Waits up to 30 seconds; a timeout or nonzero exit is recorded as a failure, but whatever
    // output arrived is still returned.
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // The output is read as Latin-1 and trimmed of its line ending.
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}

TEST_F(Login, ACyrillicPasswordLogsInWhereClientAndServerShareTheCodePage)
{
    // Links the client helper to the server: for the same code page both must produce the same
    // digest.
    const QString windows = ServerPasswordForm(QStringLiteral("Пароль1"));
    const QString koi8 = ServerPasswordForm(QStringLiteral("Пароль1"), QStringLiteral("KOI8-R"));
    EXPECT_EQ(windows, "ver3:36C0A954EF35CE99ECC3626A739157EE") << "the Windows clients' digest by default";
    EXPECT_EQ(koi8, "ver3:19C07E51C45CF082C8910480B8122D5E");
    // ivan is stored with the windows-1251 digest and petr with the KOI8-R one, in addition to the
    // fixture's users.
    Start({"--user", "ivan:" + windows, "--user", "petr:" + koi8});
    Connect(Connection);
    const TDateTime day = DateTime::EncodeDate(2026, 12, 15);
    // The client still digests in the default code page, which matches ivan's stored digest.
    Connection.Open(QStringLiteral("ivan"), QStringLiteral("Пароль1"), 0, day);
    EXPECT_TRUE(Connection.Active());
    Connection.Close(true);
    // petr's stored digest was taken over the KOI8-R bytes, while the client still sends the
    // windows-1251 digest.
    EXPECT_THROW(Connection.Open(QStringLiteral("petr"), QStringLiteral("Пароль1"), 0, day), ENError)
        << "another code page, another digest";
    ASSERT_TRUE(SetPeerCodePage(QStringLiteral("KOI8-R")));
    // Catching here keeps a refused login from skipping the restore of the code page below; the
    // server's message is reported instead.
    try {
        Connection.Open(QStringLiteral("petr"), QStringLiteral("Пароль1"), 0, day);
    } catch (const Exception& E) {
        ADD_FAILURE() << E.Message().toStdString();
    }
    SetPeerCodePage(DefaultPeerCodePage);
    EXPECT_TRUE(Connection.Active());
}

TEST_F(Login, AnonymousLoginIsSentOnce)
{
    // Logs in as nobody twice on one connection; the second call sends nothing, so login and
    // check_sessions_count each appear once in the log.
    Start();
    Connect(Connection);
    Connection.OpenNoBody();
    Connection.OpenNoBody();
    EXPECT_TRUE(Connection.Active());
    EXPECT_EQ(Connection.UserName(), "nobody");
    // A successful login leaves a nonzero session ID.
    EXPECT_NE(Connection.SessionID(), 0);
    EXPECT_EQ(Logged("SESSIONPROVIDER/login"), 1);
    EXPECT_EQ(Logged("SESSIONPROVIDER/check_sessions_count"), 1);
}

TEST_F(Login, AnonymousLoginClosesAnotherUsersSessionFirst)
{
    Start();
    Connect(Connection);
    // The third argument is the budget, read back through Budget_ID.
    Connection.Open("alice", "secret", 7, DateTime::EncodeDate(2026, 12, 15));
    EXPECT_EQ(Connection.Budget_ID(), 7);
    // Logging in anonymously while alice's session is open logs her out first, so the log shows
    // one logout and two logins.
    Connection.OpenNoBody();
    EXPECT_EQ(Connection.UserName(), "nobody");
    EXPECT_EQ(Logged("SESSIONPROVIDER/logout"), 1);
    EXPECT_EQ(Logged("SESSIONPROVIDER/login"), 2);
}

TEST_F(Login, WrongPasswordLeavesTheConnectionInactive)
{
    Start();
    Connect(Connection);
    // The refused login keeps the connection initialized from its ini, so the next Open needs no
    // second Connect.
    EXPECT_THROW(Connection.Open("alice", "wrong", 0, DateTime::EncodeDate(2026, 12, 15)), ENError);
    EXPECT_FALSE(Connection.Active());
    EXPECT_TRUE(Connection.Initialized());
    // And a login after it works.
    Connection.Open("alice", "secret", 0, DateTime::EncodeDate(2026, 12, 15));
    EXPECT_TRUE(Connection.Active());
    // A further Open while alice's session is active, with a work date of zero, is expected to
    // raise Exception, the base type.
    EXPECT_THROW(Connection.Open("alice", "secret", 0, 0), Exception);
}

TEST_F(Login, PasswordChangeOnLogin)
{
    Start();
    Connect(Connection);
    // The five-argument Open carries the new password as its third argument; afterwards only the
    // new password is accepted.
    Connection.Open("alice", "secret", "newer", 0, DateTime::EncodeDate(2026, 12, 15));
    Connection.Close(true);
    EXPECT_FALSE(Connection.Active());
    EXPECT_THROW(Connection.Open("alice", "secret", 0, DateTime::EncodeDate(2026, 12, 15)), ENError);
    Connection.Open("alice", "newer", 0, DateTime::EncodeDate(2026, 12, 15));
    EXPECT_TRUE(Connection.Active());
    Connection.Close(true);
    // The anonymous user's password is not changed.
    EXPECT_THROW(Connection.Open("nobody", "", "mine", 0, DateTime::EncodeDate(2026, 12, 15)), ENError);
}

TEST_F(Login, OpenSessionQuestionAnsweredNoAbortsAndYesReplacesIt)
{
    Start();
    Connect(Connection);
    Connection.Open("alice", "secret", 0, DateTime::EncodeDate(2026, 12, 15));
    // A second connection to the same server while alice's session on the first is still open.
    TNServer second;
    Connect(second);
    // Records each message box shown while it lives and answers them in the order given: the first
    // with No, the next with Yes.
    RecordingMessageBox boxes;
    boxes.Answer({idNo, idYes});
    // Answering No raises EAbort and leaves the second connection inactive after exactly one
    // question.
    EXPECT_THROW(second.Open("alice", "secret", 0, DateTime::EncodeDate(2026, 12, 15)), EAbort);
    EXPECT_FALSE(second.Active());
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].Text,
        "Для пользователя с логином 'alice' уже существует открытая сессия, которая будет закрыта в случае создания "
        "новой. Продолжить с закрытием старой сессии?");
    EXPECT_EQ(boxes.Boxes()[0].Flags, mbYesNo | mbIconQuestion);

    // This time the question is answered Yes, so the new login replaces alice's first session and
    // a second box is recorded.
    second.Open("alice", "secret", 0, DateTime::EncodeDate(2026, 12, 15));
    EXPECT_TRUE(second.Active());
    EXPECT_EQ(boxes.Boxes().size(), 2);
    // The first session was closed by the server: its logout is refused, logged, and
    // reaches the caller only when asked.
    EXPECT_THROW(Connection.Close(true), ENError);
    EXPECT_FALSE(Connection.Active());
}

TEST_F(Login, CloseWithTheServerGoneStillEndsTheSession)
{
    Start();
    Connect(Connection);
    Connection.OpenNoBody();
    ::kill(static_cast<pid_t>(Server->Pid()), SIGKILL);
    Server.reset();
    RecordingMessageBox boxes;
    // With false, the failed logout is not handed to the caller, yet the connection still ends up
    // inactive.
    Connection.Close(false);
    EXPECT_FALSE(Connection.Active());
    // The interactive lock is free again.
    EXPECT_TRUE(Connection.AcquireInteractive());
    // Pairs with the AcquireInteractive call above.
    Connection.EnableInteractive();
}

TEST_F(Login, DesignTimeModeUsesItsSettings)
{
    Start();
    TempFolder design;
    // The design folder holds its own Qeb2Clnt.ini, so OpenForDesign needs no Connect call.
    design.Write("Qeb2Clnt.ini", ("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=" + Server->Url() + "\n").toUtf8());
    // DesignTimeSettings returns a shared settings object; it is saved and restored around the
    // call so later tests see the old values.
    const TDesignTimeSettings saved = DesignTimeSettings();
    DesignTimeSettings() = {design.Path(), "alice", "secret"};
    Connection.OpenForDesign();
    DesignTimeSettings() = saved;
    EXPECT_TRUE(Connection.Active());
    EXPECT_EQ(Connection.UserName(), "alice");
    // The mode reported is the one read from the design folder's ini.
    EXPECT_EQ(Connection.ConnectionMode(), "HTTP");
}

// Certificates made with the openssl program: an authority, a user's certificate it issued
// (serial 0x1A2B), and a stranger's self-signed one.
class CertificateLogin : public Login {
protected:
    // Makes a two-day P-256 authority, a CSR for CN alice signed by that authority with serial
    // 0x1A2B, and a self-signed certificate with the same CN and serial, so only the issuer tells
    // the stranger apart. The server then trusts only ca.pem and maps serial 1A2B to alice.
    void SetUp() override
    {
        Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            Keys.FilePath("ca.key"), "-out", Keys.FilePath("ca.pem"), "-subj", "/CN=Test authority", "-days", "2"});
        Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            Keys.FilePath("user.key"), "-out", Keys.FilePath("user.csr"), "-subj", "/CN=alice"});
        Openssl({"x509", "-req", "-in", Keys.FilePath("user.csr"), "-CA", Keys.FilePath("ca.pem"), "-CAkey",
            Keys.FilePath("ca.key"), "-set_serial", "0x1A2B", "-days", "2", "-out", Keys.FilePath("user.pem")});
        Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            Keys.FilePath("stranger.key"), "-out", Keys.FilePath("stranger.pem"), "-subj", "/CN=alice", "-days", "2",
            "-set_serial", "0x1A2B"});
        Start({"--cert-authority", Keys.FilePath("ca.pem"), "--cert-user", "1A2B:alice"});
        Connect(Connection);
    }

    // Like ServerPasswordForm, but the input bytes, empty by default, reach openssl's standard
    // input so dgst can sign them; the raw output bytes are returned.
    QByteArray Openssl(const QStringList& AArguments, const QByteArray& AInput = QByteArray())
    {
        QProcess process;
        process.start("openssl", AArguments);
        process.write(AInput);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    }

    // Converts a PEM file in Keys to DER and base64 encodes it, the form OpenCert is given.
    QString DerBase64(const QString& APem) { return QString::fromLatin1(Openssl({"x509", "-in", Keys.FilePath(APem), "-outform", "DER"}).toBase64()); }
    // The SHA-256 signature of the phrase bytes with the given key, base64 encoded.
    QString Signature(const QString& AKey, const QByteArray& APhrase)
    {
        return QString::fromLatin1(Openssl({"dgst", "-sha256", "-sign", Keys.FilePath(AKey)}, APhrase).toBase64());
    }

    TempFolder Keys;
};

TEST_F(CertificateLogin, IssuedCertificateWithItsSignatureLogsInAsItsUser)
{
    const QString phrase = "login 2026-12-15 19:00";
    // The phrase is signed with the key of the issued certificate, and serial 1A2B matches the
    // server's --cert-user entry, so the login becomes alice's.
    Connection.OpenCert("", phrase, Signature("user.key", phrase.toUtf8()), "1A2B", "", DerBase64("user.pem"), 0,
        DateTime::EncodeDate(2026, 12, 15));
    EXPECT_TRUE(Connection.Active());
    EXPECT_EQ(Connection.UserName(), "alice");
    EXPECT_EQ(Logged("PUBLIC/verify_cert"), 1);
}

TEST_F(CertificateLogin, UntrustedCertificateOrWrongSignatureIsRefused)
{
    const QString phrase = "login 2026-12-15 19:00";
    // Each case must be refused with an ENError whose message begins with its Message.
    struct Case {
        const char* What;
        QString Certificate;
        QString Signed;
        const char* Message;
    } cases[] = {
        {"a stranger's certificate", DerBase64("stranger.pem"), Signature("stranger.key", phrase.toUtf8()), "Сертификат не принят"},
        {"a signature by another key", DerBase64("user.pem"), Signature("stranger.key", phrase.toUtf8()), "Подпись фразы"},
        {"a signature of another phrase", DerBase64("user.pem"), Signature("user.key", "another"), "Подпись фразы"},
        {"no certificate", "", Signature("user.key", phrase.toUtf8()), "Сертификат не передан"},
    };
    // All cases use the same connection; each must leave it inactive for the next.
    for (const Case& c : cases) {
        try {
            Connection.OpenCert("", phrase, c.Signed, "1A2B", "", c.Certificate, 0, DateTime::EncodeDate(2026, 12, 15));
            ADD_FAILURE() << c.What << " was accepted";
        } catch (const ENError& E) {
            // Only the beginning of the message is compared, so the server may add detail after
            // it.
            EXPECT_TRUE(E.Msg().startsWith(QString::fromUtf8(c.Message))) << c.What << ": " << E.Msg().toStdString();
        }
        EXPECT_FALSE(Connection.Active()) << c.What;
    }
    // Four refusals but only two crtlogin entries in the log, so two of the cases are refused
    // before that request is made.
    EXPECT_EQ(Logged("SESSIONPROVIDER/crtlogin"), 2);
}

} // namespace
