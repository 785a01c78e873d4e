// The judgement of results against the reference server injecting faults: ignorable errors
// answered each way, code 8, a dropped connection, warnings and hints, a multi-request whose
// second part fails.

#include "WireJob.h"

#include "common/Md5.h"
#include "common/MemIniFile.h"
#include "server/ExecXMLResult.h"
#include "server/NServerErrorHandlers.h"
#include "support/AppServerProcess.h"
#include "support/QtPrinters.h"
#include "support/RecordingDialogs.h"
#include "support/RecordingMessageBox.h"
#include "support/TempFolder.h"
#include "transport/HTTPConnection.h"

#include <gtest/gtest.h>

namespace {

QString Task(const QString& AObject, const QString& AAction, const QString& AChildren = QString())
{
    const QString open = QStringLiteral("<%1 action=\"%2\"").arg(AObject, AAction);
    return AChildren.isEmpty() ? open + QStringLiteral("/>") : open + QLatin1Char('>') + AChildren + QStringLiteral("</%1>").arg(AObject);
}

const QString Description = Task(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description"));

class ServerResults : public testing::Test {
protected:
    void SetUp() override
    {
        Folder.Write(QStringLiteral("MAINCONTROLLER.EXE"), "client");
        TNServerErrorHandlers::Clear();
        RegisterHandlersForTest();
        SetServerConnectionOps({[this](const INServerJobPtr&) { return SessionOpen; },
                                [this](const INServerJobPtr&) { return Lock == 0 ? (++Lock, true) : false; },
                                [this](const INServerJobPtr&) { --Lock; },
                                [this]() { return Reconnect ? Reconnect() : false; }});
        SetEndProgramHook([this] { ++EndRequests; });
    }
    void TearDown() override
    {
        TNServerErrorHandlers::Clear();
        SetServerConnectionOps({});
        SetEndProgramHook({});
    }

    static void RegisterHandlersForTest()
    {
        TNServerErrorHandlers::RegisterHandler(8, Code8Handler);
        TNServerErrorHandlers::RegisterHandler(ConnectionLostCode, ConnectionLostHandler);
        TNServerErrorHandlers::SetDefaultHandler(IgnoreDialogHandler);
    }

    // Starts the server with the rules and logs in anonymously through the HTTP transport.
    void Start(const QString& ARules)
    {
        const QString rules = Folder.Write(QStringLiteral("rules.txt"), ARules.toUtf8());
        Server = std::make_unique<AppServerProcess>(Folder.Path(), QStringList {QStringLiteral("--rules"), rules});
        TMemIniFile ini = TMemIniFile::FromText(QStringLiteral("[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=%1\r\n").arg(Server->Url()));
        Connection = CreateHTTPConnection(&ini);
        Connection->Connect(QStringLiteral("nobody"), false);
        const QString login = WireJob::Exec(Connection, QStringLiteral("<SESSIONPROVIDER action=\"login\" LOGIN=\"nobody\" PASSWORD=\"ver3:%1\" BUDGET_ID=\"0\"/>")
                                                            .arg(Md5Hex(QByteArray())));
        Connection->SetSessionID(LoadXMLElement(login, true).GetAttribute(u"SESSION_ID").toLongLong());
        SessionOpen = true;
    }

    // Runs ATask; the text of what was raised, or "ok: " and the result.
    std::string Exec(const QString& ATask, std::shared_ptr<WireJob>* AJob = nullptr)
    {
        try {
            return "ok: " + WireJob::Exec(Connection, ATask, AJob).section(QLatin1Char(' '), 0, 0).toStdString();
        } catch (const ENError& e) {
            return "ENError " + std::to_string(e.Code()) + ": " + e.Msg().toStdString();
        } catch (const EAbort&) {
            return "EAbort";
        }
    }

    TempFolder Folder;
    std::unique_ptr<AppServerProcess> Server;
    INServerConnectionPtr Connection;
    bool SessionOpen = false;
    int Lock = 0;
    int EndRequests = 0;
    std::function<bool()> Reconnect;
};

const QString IgnorableRule = QStringLiteral(
    "on=CLIENTUPDATE/get_resource_description do=error code=50001 message=\"Лимит превышен\" alter=\"правило 17\" "
    "ignore=50001:A1;50002:B2\n");

} // namespace

TEST_F(ServerResults, IgnorableErrorAnsweredYesIsResentWithItsEntriesAndSucceeds)
{
    Start(IgnorableRule);
    RecordingDialogs dialogs;
    dialogs.Answer({mrYes});
    std::shared_ptr<WireJob> job;
    EXPECT_EQ(Exec(Description, &job), "ok: <CLIENTUPDATE");
    ASSERT_EQ(job->Sent.size(), 2);
    EXPECT_TRUE(job->Sent[1].contains("<ignore_exception id=\"50001\" param=\"A1\"/><ignore_exception id=\"50002\" param=\"B2\"/>"))
        << job->Sent[1].toStdString();
    EXPECT_EQ(job->Sent[0].section(QStringLiteral("TRUST_CODE=\""), 1).left(32),
              job->Sent[1].section(QStringLiteral("TRUST_CODE=\""), 1).left(32));
    ASSERT_EQ(dialogs.Dialogs().size(), 1);
    const TErrorDlgRequest asked = dialogs.Dialogs()[0].Error;
    EXPECT_EQ(asked.Message, "Лимит превышен");
    EXPECT_EQ(asked.ExInfo, "правило 17");
    EXPECT_TRUE(asked.CanIgnore && asked.CanIgnoreAll);
}

TEST_F(ServerResults, IgnorableErrorAnsweredYesToAllOrNo)
{
    Start(IgnorableRule);
    RecordingDialogs dialogs;
    dialogs.Answer({mrYesToAll, mrCancel});
    std::shared_ptr<WireJob> job;
    EXPECT_EQ(Exec(Description, &job), "ok: <CLIENTUPDATE");
    ASSERT_EQ(job->Sent.size(), 2);
    EXPECT_TRUE(job->Sent[1].contains("<ignore_exception id=\"50001\"/><ignore_exception id=\"50002\"/>")) << job->Sent[1].toStdString();
    // "Нет": the request ends silently, sent once.
    EXPECT_EQ(Exec(Description, &job), "EAbort");
    EXPECT_EQ(job->Sent.size(), 1);
    EXPECT_EQ(dialogs.Dialogs().size(), 2);
}

TEST_F(ServerResults, Code8ReconnectsAndResendsOrEndsTheProgram)
{
    Start(QStringLiteral("on=CLIENTUPDATE/get_resource_description do=error code=8 message=\"Сессия устарела\" times=2\n"));
    int reconnects = 0;
    Reconnect = [&] { return ++reconnects == 1; };
    std::shared_ptr<WireJob> job;
    EXPECT_EQ(Exec(Description, &job), "EAbort") << "second code 8: no reconnect, the program ends";
    EXPECT_EQ(job->Sent.size(), 2);
    EXPECT_EQ(EndRequests, 1);
    EXPECT_EQ(Exec(Description, &job), "ok: <CLIENTUPDATE");
}

TEST_F(ServerResults, LostConnectionAnsweredYesIsResentAndNoAborts)
{
    Start(QString());
    Server.reset(); // the server is gone: every request finds no connection
    RecordingMessageBox boxes;
    boxes.Answer({idYes, idNo});
    std::shared_ptr<WireJob> job;
    EXPECT_EQ(Exec(Description, &job), "EAbort");
    EXPECT_EQ(job->Sent.size(), 2) << "\"Да\" sent the request again";
    ASSERT_EQ(boxes.Boxes().size(), 2);
    EXPECT_EQ(boxes.Boxes()[1].Text, "Нет соединения с сервером приложений.\r\rПопробовать восстановить?");
    EXPECT_EQ(Lock, 0);

    // Without a session (a login) nobody is asked: the error reaches the caller.
    SessionOpen = false;
    const std::string raised = Exec(Description);
    EXPECT_EQ(raised.rfind("ENError -2147467260: ", 0), 0u) << raised;
    EXPECT_EQ(boxes.Boxes().size(), 2);
}

TEST_F(ServerResults, ADroppedReplyIsAnErrorOfTheRequest)
{
    Start(QStringLiteral("on=CLIENTUPDATE/get_resource_description do=close-before times=3\n"));
    RecordingMessageBox boxes;
    const std::string raised = Exec(Description);
    EXPECT_EQ(raised.rfind("ENError -1: ", 0), 0u) << raised;
}

TEST_F(ServerResults, WarningsAndHintsOfARealReplyAreNumberedAndShown)
{
    Start(QStringLiteral("on=CLIENTUPDATE/* do=notes warning=\"Первое\" warning=\"Второе\" hint=\"Подсказка\"\n"));
    RecordingDialogs dialogs;
    const QString part = QStringLiteral("<CLIENTUPDATE action=\"get_resource_description\"/>");
    auto job = std::make_shared<WireJob>(Connection, QStringLiteral("<TASK>%1%1</TASK>").arg(part));
    job->Run(true, [](const INServerJobPtr&, bool&) {});
    const QString xml = ResultXML(job->GetResultData());
    EXPECT_FALSE(xml.contains("WARNINGS")) << xml.toStdString();
    EXPECT_FALSE(xml.contains("HINTS"));
    ASSERT_EQ(dialogs.Dialogs().size(), 2);
    EXPECT_EQ(dialogs.Dialogs()[0].Type, mtWarning);
    EXPECT_EQ(dialogs.Dialogs()[0].Msg, "1. Первое\r\n2. Второе\r\n3. Первое\r\n4. Второе\r\n");
    EXPECT_EQ(dialogs.Dialogs()[1].Type, mtInformation);
    EXPECT_EQ(dialogs.Dialogs()[1].Msg, "Подсказка\r\nПодсказка\r\n");
}

TEST_F(ServerResults, TaskWhoseSecondPartFails)
{
    Start(QStringLiteral("on=CLIENTUPDATE/get_resource_description do=error code=5 message=\"Вторая часть\" skip=1 times=1\n"
                         "on=CLIENTUPDATE/compare_files do=error code=50003 message=\"Сверка\" ignore=50003:X skip=1\n"));
    RecordingDialogs dialogs;
    const QString part = QStringLiteral("<CLIENTUPDATE action=\"get_resource_description\"/>");
    std::shared_ptr<WireJob> job;
    EXPECT_EQ(Exec(QStringLiteral("<TASK>%1%1</TASK>").arg(part), &job), "ENError 5: Вторая часть");
    EXPECT_EQ(job->GetTaskDoc().Xml().count("<CLIENTUPDATE"), 1) << "the part done left the task";

    // Ignorable in the second part: "Да" resends only the part not done, with the ignore entry.
    dialogs.Answer({mrYes});
    const QString compare = QStringLiteral("<CLIENTUPDATE action=\"compare_files\"><FILE/><RESOURCE><RESOURCE NAME=\"CLIENT\"/></RESOURCE></CLIENTUPDATE>");
    EXPECT_EQ(Exec(QStringLiteral("<TASK>%1%1</TASK>").arg(compare), &job), "ok: <TASK><CLIENTUPDATE");
    ASSERT_EQ(job->Sent.size(), 2);
    EXPECT_EQ(job->Sent[1].count("<CLIENTUPDATE"), 1);
    EXPECT_TRUE(job->Sent[1].contains("<ignore_exception id=\"50003\" param=\"X\"/>"));
}
