// Reading result texts into server errors, the multi-request check, and the error handlers with
// recording front-ends.

#include "platform/TerminationSignals.h"
#include "server/INServerJob.h"
#include "server/NServer.h"
#include "server/NServerErrorHandlers.h"
#include "server/NServerErrorIntf.h"
#include "server/NServerResults.h"
#include "support/QtPrinters.h"
#include "support/RecordingDialogs.h"
#include "support/RecordingMessageBox.h"

#include <gtest/gtest.h>

namespace {

// A finished job: its task document and result text, nothing sent.
class DoneJob : public INServerJob {
public:
    // DoneJob holds a parsed task and a fixed result text, so error extraction and handlers can
    // read and edit both without a server. Run, WaitFor and Cancel do nothing, and it never
    // reports itself as running.
    DoneJob(TNServer* AServer, const QString& ATask, const QString& AResult)
        : FServer(AServer), FTask(LoadXMLElement(ATask, true)), FResult(AResult)
    {
    }
    TNServer* GetServer() override { return FServer; }
    IXMLDOMElement GetTaskDoc() override { return FTask; }
    void SetTaskDoc(const IXMLDOMElement& ADoc) override { FTask = ADoc; }
    bool IsRunning() override { return false; }
    QString GetResultData() override { return FResult; }
    void SetResultData(const QString& AText) override { FResult = AText; }
    TNServerJobStatusProc GetStatusProc() override { return {}; }
    void SetStatusProc(const TNServerJobStatusProc&) override {}
    void Run(bool, const TNServerJobResultProc&) override {}
    void WaitFor() override {}
    void Cancel() override {}
    // No job was started on a server, so the id is -1.
    int GetJobID() override { return -1; }

private:
    TNServer* FServer;
    IXMLDOMElement FTask;
    QString FResult;
};

INServerErrorPtr Parse(const QString& AText)
{
    INServerErrorPtr error;
    // EXPECT_TRUE only records a failure, so a text that is not recognised still returns whatever
    // ParseServerError left in error.
    EXPECT_TRUE(ParseServerError(AText, error)) << AText.toStdString();
    return error;
}

// The program's handlers, with a connection whose session is open (or not) and whose lock
// can be held by another dialog.
class Handlers : public testing::Test {
protected:
    void SetUp() override
    {
        // Clear comes first because registering a code that is already present throws, as
        // ACodeIsRegisteredOnce shows.
        TNServerErrorHandlers::Clear();
        TNServerErrorHandlers::RegisterHandler(8, Code8Handler);
        TNServerErrorHandlers::RegisterHandler(ConnectionLostCode, ConnectionLostHandler);
        TNServerErrorHandlers::SetDefaultHandler(IgnoreDialogHandler);
        // The session counts as open only for this fixture's Server, and only while Active is
        // true.
        SetSessionOpenHookForTests([this](const INServerJobPtr& AJob) { return AJob->GetServer() == &Server && Active; });
        // Each reconnect attempt is counted, and ReconnectWorks decides the result.
        ReconnectHook = [this] { ++Reconnects; return ReconnectWorks; };
        SetEndProgramHook([this] { ++EndRequests; });
    }
    void TearDown() override
    {
        // Every hook is reset so later tests see none of this fixture's state.
        TNServerErrorHandlers::Clear();
        SetSessionOpenHookForTests(nullptr);
        ReconnectHook = nullptr;
        SetEndProgramHook({});
    }

    // True when the lock is free again (nobody forgot to give it back).
    bool LockFree()
    {
        // Acquire succeeds only on a free lock, and Enable gives the lock straight back, so the
        // probe leaves the count as it found it.
        if (!Server.AcquireInteractive())
            return false;
        Server.EnableInteractive();
        return true;
    }

    // Handles AError for a job of ATask; returns what was raised ("" when Redo).
    std::string HandleError(const QString& AErrorText, std::shared_ptr<DoneJob>& AJob, bool& Redo,
                            const QString& ATask = QStringLiteral("<CLIENTUPDATE action=\"get_file\"/>"))
    {
        // The error text becomes the job's result. ExtractError parses it and, as CheckTaskResults
        // shows, clears it from the job.
        AJob = std::make_shared<DoneJob>(&Server, ATask, AErrorText);
        INServerErrorPtr error;
        EXPECT_TRUE(ExtractError(AJob, error));
        try {
            // Handle may set Redo, append to the task document, or raise. ENError and EAbort are
            // turned into strings so each case compares one value.
            error->Handle(AJob, Redo, true);
        } catch (const ENError& e) {
            return "ENError: " + e.Msg().toStdString();
        } catch (const EAbort&) {
            return "EAbort";
        }
        return "";
    }

    TNServer Server;
    bool Active = true;
    int Reconnects = 0;
    bool ReconnectWorks = true;
    int EndRequests = 0;
};

// Three IGNORE_PARAMS entries, the middle one with an empty CODE. The ALTERMSG is what ends up as
// the exception's Info and the dialog's ExInfo.
const QString Ignorable = QStringLiteral(
    "error:<ERROR code=\"50001\"><MESSAGE><![CDATA[Лимит]]></MESSAGE><ALTERMSG><![CDATA[правило 17]]></ALTERMSG>"
    "<IGNORE_PARAMS><IGNORE_PARAMS CODE=\"50001\" PARAM=\"A1\"/><IGNORE_PARAMS CODE=\"\" PARAM=\"x\"/>"
    "<IGNORE_PARAMS CODE=\"50002\" PARAM=\"B2\"/></IGNORE_PARAMS></ERROR>");

} // namespace

TEST(ParseServerError, FormsOfResultTexts)
{
    INServerErrorPtr none;
    EXPECT_FALSE(ParseServerError(QStringLiteral("<CLIENTUPDATE/>"), none));
    // Only the lower-case prefix "error:" is recognised, so "Error:" is not an error text and
    // leaves the pointer null.
    EXPECT_FALSE(ParseServerError(QStringLiteral("Error:<E/>"), none)) << "the forms are case-sensitive";
    EXPECT_EQ(none, nullptr);

    // For a "QEB-" text, the code comes from the characters after the dash, the message is a fixed
    // line and \r before the whole text, and there is no response data.
    INServerErrorPtr qeb = Parse(QStringLiteral("QEB-0042 Сервер перегружен"));
    EXPECT_EQ(qeb->GetSourceType(), "QEB-");
    EXPECT_EQ(qeb->GetCode(), 42);
    EXPECT_EQ(qeb->GetMessage(), "Произошла серверная ошибка\rQEB-0042 Сервер перегружен");
    EXPECT_EQ(qeb->GetSourceData(), "QEB-0042 Сервер перегружен");
    EXPECT_EQ(qeb->GetResponseData(), "");
    // "X042" is not a number, so the code is -1.
    EXPECT_EQ(Parse(QStringLiteral("QEB-X042 текст"))->GetCode(), -1);

    // The four characters after the "-" follow the program's integer rules: leading blanks and
    // "$" hexadecimal are numbers, anything after the digits (a blank too) is not.
    const std::pair<const char*, int> codes[] = {{"QEB-0042 x", 42}, {"QEB- 123 x", 123}, {"QEB-$01F x", 31},
        {"QEB-12  x", -1}, {"QEB- 12 x", -1}, {"QEB-", -1}, {"QEB-+7", 7}};
    // Traces: "$01F" is hex 1F, giving 31; "12  " has trailing blanks, giving -1; a bare "QEB-"
    // gives -1; "+7" is shorter than four characters and is taken as it is, giving 7.
    for (const auto& [text, code] : codes)
        EXPECT_EQ(Parse(QString::fromUtf8(text))->GetCode(), code) << text;

    // The blanks between "error:" and "<ERROR" are skipped, since the source data must start at
    // "<ERROR".
    INServerErrorPtr error = Parse(QStringLiteral("error:   <ERROR code=\"7\"><message><![CDATA[Сбой]]>plain<![CDATA[ сервера]]>"
                                                  "</message><ALTERMSG><![CDATA[детали]]></ALTERMSG>"
                                                  "<PARAMS><![CDATA[p=1]]></PARAMS></ERROR>"));
    EXPECT_EQ(error->GetSourceType(), "error:");
    EXPECT_TRUE(error->GetSourceData().startsWith("<ERROR code=\"7\">"));
    EXPECT_EQ(error->GetResponseData(), error->GetSourceData());
    // The plain text between the two CDATA sections is dropped, and the lower-case element name
    // "message" is still found.
    EXPECT_EQ(error->GetMessage(), "Сбой сервера") << "CDATA only, any case of the name";
    EXPECT_EQ(error->GetExInfo(), "детали");
    EXPECT_EQ(error->GetParams(), "p=1");
    EXPECT_EQ(error->GetCode(), 7);
    EXPECT_FALSE(error->GetIgnorable());

    // The "exception:" form with no code attribute gives code -1.
    INServerErrorPtr exception = Parse(QStringLiteral("exception:<ERROR><MESSAGE><![CDATA[нет связи]]></MESSAGE></ERROR>"));
    EXPECT_EQ(exception->GetSourceType(), "exception:");
    EXPECT_EQ(exception->GetCode(), -1);
    EXPECT_EQ(exception->GetResponseData(), "") << "only a server's reply is shown as one";

    // An empty IGNORE_PARAMS element is enough to make the error ignorable, even though it has no
    // entries.
    INServerErrorPtr empty = Parse(QStringLiteral("error:<ERROR code=\"9\"><IGNORE_PARAMS/></ERROR>"));
    EXPECT_TRUE(empty->GetIgnorable());
    EXPECT_FALSE(empty->HasIgnoreParams());

    INServerErrorPtr entries = Parse(Ignorable);
    EXPECT_TRUE(entries->GetIgnorable());
    // The entry with an empty CODE is kept too, so there are three entries and index 2 is the
    // third.
    ASSERT_EQ(entries->GetIgnoreParamCount(), 3);
    EXPECT_EQ(entries->GetIgnoreParamCode(2), "50002");
    EXPECT_EQ(entries->GetIgnoreParamValue(2), "B2");

    INServerErrorPtr broken;
    // Malformed XML after "error:" raises an exception instead of returning false.
    EXPECT_THROW(ParseServerError(QStringLiteral("error: not xml"), broken), Exception);
}

TEST(ParseServerError, TheExceptionCarriesTheErrorAndRaiseErrorIsSilentOnceHandled)
{
    INServerErrorPtr error = Parse(Ignorable);
    // Message carries the whole source data, Msg the MESSAGE text, Info the ALTERMSG text, and
    // IgnoreParams all three entries.
    const ENError e = error->CreateException();
    EXPECT_EQ(e.Message(), error->GetSourceData());
    EXPECT_EQ(e.Msg(), "Лимит");
    EXPECT_EQ(e.Info(), "правило 17");
    EXPECT_EQ(e.Code(), 50001);
    ASSERT_NE(e.IgnoreParams(), nullptr);
    EXPECT_EQ(e.IgnoreParams()->size(), 3);
    EXPECT_THROW(error->RaiseError(), ENError);
    // While the error is unhandled, a null exception pointer makes RaiseOrAbort do nothing and a
    // non-null one is rethrown. Once the error is handled, both RaiseError and RaiseOrAbort raise
    // EAbort instead.
    EXPECT_NO_THROW(error->RaiseOrAbort(nullptr));
    EXPECT_THROW(error->RaiseOrAbort(std::make_exception_ptr(std::runtime_error("own"))), std::runtime_error);
    error->SetHandled(true);
    EXPECT_THROW(error->RaiseError(), EAbort);
    EXPECT_THROW(error->RaiseOrAbort(std::make_exception_ptr(std::runtime_error("own"))), EAbort);
}

TEST(CheckTaskResults, DoneSubRequestsLeaveTheTaskAndTheFirstFailureIsTheError)
{
    // Sub-requests whose completed value is "true" leave the task only ahead of the first "false".
    // "maybe" is not "true", so B stays, and ignore_exception children stay.
    auto job = std::make_shared<DoneJob>(nullptr, QStringLiteral("<TASK><A action=\"1\"/> <ignore_exception id=\"5\"/><B action=\"2\"/><C action=\"3\"/><D action=\"4\"/></TASK>"),
        QStringLiteral("<TASK><A completed=\"true\"/><B completed=\"maybe\"/> <C completed=\"true\"/><D completed=\"false\">"
                       "<errStr><![CDATA[<ERROR code=\"5\"><MESSAGE><![CDATA[Вторая]]]]><![CDATA[></MESSAGE></ERROR>]]></errStr></D></TASK>"));
    INServerErrorPtr error;
    ASSERT_TRUE(ExtractError(job, error));
    EXPECT_EQ(error->GetMessage(), "Вторая");
    EXPECT_EQ(error->GetCode(), 5);
    // A and C were removed. B, the failed D and ignore_exception remain for a repeat.
    EXPECT_EQ(job->GetTaskDoc().Xml(),
              "<TASK><ignore_exception id=\"5\"/><B action=\"2\"/><D action=\"4\"/></TASK>");
    // A TASK reply stays in the job, unlike the single-request error text cleared below.
    EXPECT_TRUE(job->GetResultData().startsWith("<TASK><A completed=\"true\"/>"));

    // Three parts, "true", "false", "true": the first leaves, the second fails, the third stays.
    auto three = std::make_shared<DoneJob>(nullptr, QStringLiteral("<TASK><A/><B/><C/></TASK>"),
                                           QStringLiteral("<TASK><A completed=\"true\"/><B completed=\"false\"><errStr><![CDATA[<E><MESSAGE><![CDATA[x]]]]><![CDATA[></MESSAGE></E>]]></errStr></B><C completed=\"true\"/></TASK>"));
    // C completed, but it comes after the failed B, so it stays in the task.
    ASSERT_TRUE(ExtractError(three, error));
    EXPECT_EQ(three->GetTaskDoc().Xml(), "<TASK><B/><C/></TASK>");

    auto fine = std::make_shared<DoneJob>(nullptr, QStringLiteral("<TASK><A/><B/></TASK>"),
                                          QStringLiteral("<TASK><A completed=\"true\"/><B completed=\"true\"/></TASK>"));
    EXPECT_FALSE(ExtractError(fine, error));
    // When every part is done nothing is left, and no error is reported.
    EXPECT_EQ(fine->GetTaskDoc().Xml(), "<TASK/>");

    auto plain = std::make_shared<DoneJob>(nullptr, QStringLiteral("<task><A/></task>"), QStringLiteral("<task><A completed=\"false\"/></task>"));
    // The result is not an error text either, so nothing is reported.
    EXPECT_FALSE(ExtractError(plain, error)) << "only a root named exactly TASK is a multi-request";

    auto failed = std::make_shared<DoneJob>(nullptr, QStringLiteral("<A/>"), QStringLiteral("QEB-0001 x"));
    EXPECT_TRUE(ExtractError(failed, error));
    EXPECT_EQ(failed->GetResultData(), "") << "an error text is cleared from the job";
}

TEST_F(Handlers, IgnorableErrorAskedAndAnsweredEachWay)
{
    struct Case {
        int Answer;
        std::string Raised;
        QString Appended;
    };
    // Yes appends each entry's code and param, skipping the entry with the empty code. YesToAll
    // appends the codes only. Cancel raises EAbort and appends nothing.
    const Case cases[] = {
        {mrYes, "", QStringLiteral("<ignore_exception id=\"50001\" param=\"A1\"/><ignore_exception id=\"50002\" param=\"B2\"/>")},
        {mrYesToAll, "", QStringLiteral("<ignore_exception id=\"50001\"/><ignore_exception id=\"50002\"/>")},
        {mrCancel, "EAbort", QString()},
    };
    for (const Case& c : cases) {
        RecordingDialogs dialogs;
        dialogs.Answer({c.Answer});
        std::shared_ptr<DoneJob> job;
        bool redo = false;
        EXPECT_EQ(HandleError(Ignorable, job, redo), c.Raised);
        // Redo is set exactly when nothing was raised.
        EXPECT_EQ(redo, c.Raised.empty());
        // The replace turns the empty element of the Cancel case into the self-closed form the
        // task serialises to.
        EXPECT_EQ(job->GetTaskDoc().Xml(), QStringLiteral("<CLIENTUPDATE action=\"get_file\">%1</CLIENTUPDATE>").arg(c.Appended)
                                               .replace(QStringLiteral("\"></CLIENTUPDATE>"), QStringLiteral("\"/>")));
        ASSERT_EQ(dialogs.Dialogs().size(), 1);
        const TErrorDlgRequest asked = dialogs.Dialogs()[0].Error;
        EXPECT_TRUE(asked.CanIgnore);
        // CanIgnoreAll is offered here because the error has entries.
        // IgnoringAnErrorWithoutEntriesUsesItsCode shows it is off without them.
        EXPECT_TRUE(asked.CanIgnoreAll);
        EXPECT_EQ(asked.Message, "Лимит");
        EXPECT_EQ(asked.ExInfo, "правило 17");
        EXPECT_TRUE(asked.ResponseData.startsWith("<ERROR code=\"50001\">"));
    }
}

TEST_F(Handlers, IgnoringAnErrorWithoutEntriesUsesItsCode)
{
    RecordingDialogs dialogs;
    dialogs.Answer({mrYes});
    std::shared_ptr<DoneJob> job;
    bool redo = false;
    EXPECT_EQ(HandleError(QStringLiteral("error:<ERROR code=\"9\"><IGNORE_PARAMS/></ERROR>"), job, redo), "");
    // Without entries, Yes appends one ignore_exception carrying the error's own code, 9.
    EXPECT_EQ(job->GetTaskDoc().Xml(), "<CLIENTUPDATE action=\"get_file\"><ignore_exception id=\"9\"/></CLIENTUPDATE>");
    EXPECT_FALSE(dialogs.Dialogs()[0].Error.CanIgnoreAll);
}

TEST_F(Handlers, AnErrorNobodyHandlesReachesTheCaller)
{
    RecordingDialogs dialogs;
    std::shared_ptr<DoneJob> job;
    bool redo = true;
    // Code 3 has no registered handler, and the default handler shows no dialog for an error that
    // cannot be ignored. The MESSAGE text is raised as an ENError and Redo is cleared.
    EXPECT_EQ(HandleError(QStringLiteral("error:<ERROR code=\"3\"><MESSAGE><![CDATA[Нет файла]]></MESSAGE></ERROR>"), job, redo),
              "ENError: Нет файла");
    EXPECT_FALSE(redo);
    EXPECT_TRUE(dialogs.Dialogs().isEmpty());
}

TEST_F(Handlers, Code8ReconnectsOrEndsTheProgram)
{
    const QString code8 = QStringLiteral("error:<ERROR code=\"8\"><MESSAGE><![CDATA[Сессия устарела]]></MESSAGE></ERROR>");
    std::shared_ptr<DoneJob> job;
    bool redo = false;
    // A successful reconnect sets Redo and raises nothing. A failed one asks to end the program
    // and raises EAbort.
    EXPECT_EQ(HandleError(code8, job, redo), "");
    EXPECT_TRUE(redo);
    EXPECT_EQ(Reconnects, 1);
    EXPECT_TRUE(LockFree()) << "the lock is given back";

    ReconnectWorks = false;
    EXPECT_EQ(HandleError(code8, job, redo), "EAbort");
    EXPECT_EQ(EndRequests, 1);

    // Another server dialog is open: nothing happens here, and the error reaches the caller.
    Server.DisableInteractive();
    // With the lock held, the handler neither reconnects nor ends the program, and the error is
    // raised to the caller.
    EXPECT_EQ(HandleError(code8, job, redo), "ENError: Сессия устарела");
    EXPECT_EQ(EndRequests, 1);
    Server.EnableInteractive();
}

TEST_F(Handlers, LostConnectionAsksToReconnectOnlyWithAnOpenSession)
{
    const QString lost = QStringLiteral("exception:<ERROR code=\"-2147467260\"><MESSAGE><![CDATA[Нет связи]]></MESSAGE></ERROR>");
    RecordingMessageBox boxes;
    // The first box gets Yes, which means Redo; the second gets No, which raises EAbort.
    boxes.Answer({idYes, idNo});
    std::shared_ptr<DoneJob> job;
    bool redo = false;
    EXPECT_EQ(HandleError(lost, job, redo), "");
    EXPECT_TRUE(redo);
    EXPECT_EQ(HandleError(lost, job, redo), "EAbort");
    ASSERT_EQ(boxes.Boxes().size(), 2);
    EXPECT_EQ(boxes.Boxes()[0].Text, "Нет соединения с сервером приложений.\r\rПопробовать восстановить?");
    // The box must offer Yes and No with the error icon, checked through the masks so other flag
    // bits are ignored.
    EXPECT_EQ(boxes.Boxes()[0].Flags & (mbButtonsMask | mbIconMask), mbYesNo | mbIconError);
    EXPECT_TRUE(boxes.Boxes()[0].Flags & mbUnattendedNo) << "an unattended run says no";
    EXPECT_TRUE(LockFree());

    // Another server dialog is open: not asked either.
    Server.DisableInteractive();
    // The lock is taken, so no box is shown.
    EXPECT_EQ(HandleError(lost, job, redo), "ENError: Нет связи");
    Server.EnableInteractive();

    // The desktop session ends: nobody is left to answer, and the run stops.
    TerminationSignals::RequestForTesting();
    // With termination requested, no box is shown and the error is raised.
    EXPECT_EQ(HandleError(lost, job, redo), "ENError: Нет связи");
    TerminationSignals::ClearRequestForTesting();

    // No session (a login): not asked; the error reaches the caller.
    Active = false;
    // With Active false the session hook reports no open session, so no box is shown, and the box
    // count stays at the 2 from the first two cases.
    EXPECT_EQ(HandleError(lost, job, redo), "ENError: Нет связи");
    EXPECT_EQ(boxes.Boxes().size(), 2);
}

TEST(ServerErrorHandlers, ACodeIsRegisteredOnce)
{
    TNServerErrorHandlers::Clear();
    TNServerErrorHandlers::RegisterHandler(77, [](const INServerJobPtr&, const INServerErrorPtr&, bool&) {});
    // A second registration of code 77 throws. The Clear that follows keeps the registry empty for
    // other tests.
    EXPECT_THROW(TNServerErrorHandlers::RegisterHandler(77, [](const INServerJobPtr&, const INServerErrorPtr&, bool&) {}),
                 Exception);
    TNServerErrorHandlers::Clear();
}

TEST(ServerErrorHandlers, TheProgramsHandlersAreRegisteredOnce)
{
    TNServerErrorHandlers::Clear();
    // RegisterServerErrorHandlers can run twice without throwing, and it covers code 8,
    // ConnectionLostCode and the code used in the lost-connection text above.
    RegisterServerErrorHandlers();
    EXPECT_NO_THROW(RegisterServerErrorHandlers());
    EXPECT_TRUE(TNServerErrorHandlers::HasHandler(8));
    EXPECT_TRUE(TNServerErrorHandlers::HasHandler(ConnectionLostCode));
    EXPECT_TRUE(TNServerErrorHandlers::HasHandler(-2147467260LL));
    // The default handler asks about an ignorable error.
    RecordingDialogs dialogs;
    // No answer is queued in the recorder, and Handle raises EAbort after showing exactly one
    // dialog.
    auto job = std::make_shared<DoneJob>(nullptr, QStringLiteral("<A/>"), Ignorable);
    INServerErrorPtr error;
    ASSERT_TRUE(ExtractError(job, error));
    bool redo = false;
    EXPECT_THROW(error->Handle(job, redo, true), EAbort);
    EXPECT_EQ(dialogs.Dialogs().size(), 1);
    TNServerErrorHandlers::Clear();
}
