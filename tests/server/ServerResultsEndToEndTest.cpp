// The judgement of results against the reference server injecting faults, through the real
// connection object and its jobs: ignorable errors answered each way, code 8, a lost
// connection, warnings and hints, a multi-request whose second part fails.

#include "ServerJobFixture.h"

#include "server/ExecXMLResult.h"
#include "server/NServerErrorHandlers.h"
#include "server/NServerResults.h"
#include "support/QtPrinters.h"
#include "support/RecordingDialogs.h"
#include "support/RecordingMessageBox.h"

namespace {

const QString IgnorableRule = QStringLiteral(
    "on=CLIENTUPDATE/get_resource_description do=error code=50001 message=\"Лимит превышен\" alter=\"правило 17\" "
    "ignore=50001:A1;50002:B2\n");

class ServerResults : public ServerJobFixture {
protected:
    void SetUp() override
    {
        TNServerErrorHandlers::Clear();
        TNServerErrorHandlers::RegisterHandler(8, Code8Handler);
        TNServerErrorHandlers::RegisterHandler(ConnectionLostCode, ConnectionLostHandler);
        TNServerErrorHandlers::SetDefaultHandler(IgnoreDialogHandler);
        SetEndProgramHook([this] { ++EndRequests; });
    }
    void TearDown() override
    {
        TNServerErrorHandlers::Clear();
        SetSessionOpenHookForTests(nullptr);
        ReconnectHook = nullptr;
        SetEndProgramHook({});
    }

    // Runs the task awaited and completes it as a request does: the error of the result goes
    // to the handlers and, unless one asks to send again, to the caller. Gives "ok: " and the
    // result's root name, or what was raised.
    std::string Exec(const QString& ATask, INServerJobPtr* AJob = nullptr)
    {
        QString result;
        INServerJobPtr job;
        try {
            Connection.ExecJob(LoadXMLElement(ATask, true), true,
                               [&](const INServerJobPtr& AJob, bool& Redo) {
                                   INServerErrorPtr error;
                                   if (ExtractError(AJob, error))
                                       error->Handle(AJob, Redo, true);
                                   result = AJob->GetResultData();
                               },
                               job);
        } catch (const ENError& e) {
            return "ENError " + std::to_string(e.Code()) + ": " + e.Msg().toStdString();
        } catch (const EAbort&) {
            return "EAbort";
        }
        if (AJob)
            *AJob = job;
        return "ok: " + result.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('>'), 0, 0).toStdString();
    }

    int Sent() { return Logged(QStringLiteral("CLIENTUPDATE/get_resource_description")); }

    int EndRequests = 0;
};

const QString Description = QStringLiteral("<CLIENTUPDATE action=\"get_resource_description\"/>");

} // namespace

TEST_F(ServerResults, IgnorableErrorAnsweredYesIsResentWithItsEntriesAndSucceeds)
{
    StartAppServer(IgnorableRule);
    RecordingDialogs dialogs;
    dialogs.Answer({mrYes});
    INServerJobPtr job;
    EXPECT_EQ(Exec(Description, &job), "ok: <CLIENTUPDATE");
    EXPECT_EQ(Sent(), 2);
    EXPECT_TRUE(job->GetTaskDoc().Xml().contains(
        "<ignore_exception id=\"50001\" param=\"A1\"/><ignore_exception id=\"50002\" param=\"B2\"/>"))
        << job->GetTaskDoc().Xml().toStdString();
    ASSERT_EQ(dialogs.Dialogs().size(), 1);
    const TErrorDlgRequest asked = dialogs.Dialogs()[0].Error;
    EXPECT_EQ(asked.Message, "Лимит превышен");
    EXPECT_EQ(asked.ExInfo, "правило 17");
    EXPECT_TRUE(asked.ResponseData.startsWith("<ERROR code=\"50001\">"));
    EXPECT_TRUE(asked.CanIgnore && asked.CanIgnoreAll);
}

TEST_F(ServerResults, IgnorableErrorAnsweredYesToAllOrNo)
{
    StartAppServer(IgnorableRule);
    RecordingDialogs dialogs;
    dialogs.Answer({mrYesToAll, mrCancel});
    INServerJobPtr job;
    EXPECT_EQ(Exec(Description, &job), "ok: <CLIENTUPDATE");
    EXPECT_TRUE(job->GetTaskDoc().Xml().contains("<ignore_exception id=\"50001\"/><ignore_exception id=\"50002\"/>"));
    EXPECT_EQ(Sent(), 2);
    // "Нет": the request ends silently, sent once.
    EXPECT_EQ(Exec(Description), "EAbort");
    EXPECT_EQ(Sent(), 3);
    EXPECT_EQ(dialogs.Dialogs().size(), 2);
}

TEST_F(ServerResults, Code8ReconnectsAndResendsOrEndsTheProgram)
{
    StartAppServer(QStringLiteral("on=CLIENTUPDATE/get_resource_description do=error code=8 message=\"Сессия устарела\" times=2\n"));
    int reconnects = 0;
    ReconnectHook = [&] { return ++reconnects == 1; };
    EXPECT_EQ(Exec(Description), "EAbort") << "the second code 8 finds no reconnect: the program ends";
    EXPECT_EQ(Sent(), 2);
    EXPECT_EQ(EndRequests, 1);
    EXPECT_EQ(Exec(Description), "ok: <CLIENTUPDATE");
}

TEST_F(ServerResults, LostConnectionAnsweredYesIsResentAndNoAborts)
{
    StartAppServer();
    SetSessionOpenHookForTests([](const INServerJobPtr&) { return true; });
    Server.reset(); // the server is gone: every request finds no connection
    RecordingMessageBox boxes;
    boxes.Answer({idYes, idNo});
    EXPECT_EQ(Exec(Description), "EAbort");
    ASSERT_EQ(boxes.Boxes().size(), 2) << "\"Да\" sent the request again, and it failed again";
    EXPECT_EQ(boxes.Boxes()[1].Text, "Нет соединения с сервером приложений.\r\rПопробовать восстановить?");

    // Without a session (a login) nobody is asked: the error reaches the caller.
    SetSessionOpenHookForTests(nullptr);
    const std::string raised = Exec(Description);
    EXPECT_EQ(raised.rfind("ENError -2147467260: ", 0), 0u) << raised;
    EXPECT_EQ(boxes.Boxes().size(), 2);
}

TEST_F(ServerResults, AReplyCutOffByTheServerReachesTheCallerUnasked)
{
    // The transport reports a connection the server closed without a reply as an error of the
    // request, not as a lost connection: nobody is asked to reconnect.
    StartAppServer(QStringLiteral("on=CLIENTUPDATE/get_resource_description do=close-before times=3\n"));
    SetSessionOpenHookForTests([](const INServerJobPtr&) { return true; });
    RecordingMessageBox boxes;
    RecordingDialogs dialogs;
    const std::string raised = Exec(Description);
    EXPECT_EQ(raised.rfind("ENError -1: ", 0), 0u) << raised;
    EXPECT_TRUE(boxes.Boxes().isEmpty());
    EXPECT_TRUE(dialogs.Dialogs().isEmpty());
}

TEST_F(ServerResults, WarningsAndHintsOfARealReplyAreNumberedAndShown)
{
    StartAppServer(QStringLiteral("on=CLIENTUPDATE/* do=notes warning=\"Первое\" warning=\"Второе\" hint=\"Подсказка\"\n"));
    RecordingDialogs dialogs;
    const QString part = QStringLiteral("<CLIENTUPDATE action=\"get_resource_description\"/>");
    IXMLNode task = LoadXMLElement(QStringLiteral("<TASK>%1%1</TASK>").arg(part), true);
    const QString xml = ResultXML(RunAwaited(task));
    EXPECT_TRUE(xml.startsWith("<TASK><CLIENTUPDATE")) << xml.toStdString();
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
    StartAppServer(QStringLiteral("on=CLIENTUPDATE/get_resource_description do=error code=5 message=\"Вторая часть\" skip=1 times=1\n"
                                  "on=CLIENTUPDATE/compare_files do=error code=50003 message=\"Сверка\" ignore=50003:X skip=1\n"));
    RecordingDialogs dialogs;
    EXPECT_EQ(Exec(QStringLiteral("<TASK>%1%1</TASK>").arg(Description)), "ENError 5: Вторая часть");

    // Ignorable in the second part: "Да" resends only the part not done, with the ignore entry.
    dialogs.Answer({mrYes});
    const QString compare = QStringLiteral("<CLIENTUPDATE action=\"compare_files\"><FILE/><RESOURCE><RESOURCE NAME=\"CLIENT\"/></RESOURCE></CLIENTUPDATE>");
    INServerJobPtr job;
    EXPECT_EQ(Exec(QStringLiteral("<TASK>%1%1</TASK>").arg(compare), &job), "ok: <TASK");
    EXPECT_EQ(Logged(QStringLiteral("TASK")), 3) << "one multi-request, then one sent twice";
    // Each part left the task when it was done: the first with the first reply, the second
    // with the reply to the resent task.
    const QString resent = job->GetTaskDoc().Xml();
    EXPECT_EQ(resent.count("<CLIENTUPDATE"), 0) << resent.toStdString();
    EXPECT_TRUE(resent.contains("<ignore_exception id=\"50003\" param=\"X\"/>"));
    EXPECT_EQ(dialogs.Dialogs().size(), 1);
}
