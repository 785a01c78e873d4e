// Server jobs against the reference server over loopback: requests answered at once, long jobs
// polled on pool threads with the wait schedule, failures becoming "exception:" results, redo,
// cancel, progress handed to the main thread, and many jobs polled at once.

#include "ServerJobFixture.h"

#include "common/ENError.h"
#include "common/Md5.h"
#include "platform/ComErrors.h"
#include "platform/HResult.h"
#include "server/ExceptionToResult.h"

#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "support/RaisedError.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>

#include <signal.h>

namespace {

using ServerJobTest = ServerJobFixture;

const QString SessionCheck = QStringLiteral("SESSIONPROVIDER");

// Builds a check_sessions_count task for the user nobody; the reference server answers it without
// a login, which is why most tests here send it.
IXMLNode SessionCheckTask()
{
    IXMLNode task = NewTask(SessionCheck, QStringLiteral("check_sessions_count"));
    task.SetAttribute(QStringLiteral("LOGIN"), QStringLiteral("nobody"));
    return task;
}

TEST_F(ServerJobTest, ARequestAnsweredAtOnceCompletesBeforeRunReturnsAwaitedOrNot)
{
    StartAppServer();
    // Runs the same check awaited and not awaited; an immediate answer must behave the same in
    // both.
    for (const bool wait : {true, false}) {
        IXMLNode task = SessionCheckTask();
        int completions = 0;
        QString result;
        INServerJobPtr job;
        // The completion runs exactly once and before ExecJob returns, whether or not the run is
        // awaited.
        Connection.ExecJob(task, wait, [&](const INServerJobPtr& AJob, bool& Redo) {
            ++completions;
            EXPECT_FALSE(Redo);
            result = AJob->GetResultData();
        }, job);
        EXPECT_EQ(completions, 1) << wait;
        EXPECT_FALSE(job->IsRunning());
        // A request answered at once never gets a server job, so its ID stays -1.
        EXPECT_EQ(job->GetJobID(), -1);
        EXPECT_TRUE(result.startsWith(u"<SESSIONPROVIDER session_already_exists=\"0\"")) << result.toStdString();
        // The job holds the caller's own node: the attributes ExecJob adds are visible on task
        // itself.
        EXPECT_EQ(job->GetTaskDoc(), task);
        // For this task the check value is taken over the element name followed by the action; the
        // LOGIN value is not part of that text.
        EXPECT_EQ(task.GetAttribute(u"TRUST_CODE").toString(),
            TrustCodeOfText(QStringLiteral("SESSIONPROVIDERcheck_sessions_count")));
        // Compression is on by default, so results are asked for zipped; with ServerCompression
        // off this becomes 0.
        EXPECT_EQ(task.GetAttribute(u"zip_result").toString(), "1");
        // Only a request nobody waits for is given a time limit.
        EXPECT_EQ(task.HasAttribute(u"timeout"), !wait);
    }
    // Nothing was left for the main thread.
    QCoreApplication::processEvents();
}

TEST_F(ServerJobTest, ALongJobIsPolledWithTheWaitScheduleThenFetched)
{
    // Records every wait between status polls instead of sleeping it out.
    PollWaitRecorder waits;
    StartAppServer(QStringLiteral("on=SESSIONPROVIDER/check_sessions_count do=long-job polls=9\n"));
    INServerJobPtr job;
    // The job takes nine status polls, so eight waits fall between them. Each wait doubles from
    // 500 ms and is capped at 30000: 16000 doubled would be 32000, so the last two waits are
    // 30000. One fetch follows the final poll.
    const QString result = RunAwaited(SessionCheckTask(), &job);
    EXPECT_TRUE(result.startsWith(u"<SESSIONPROVIDER session_already_exists=")) << result.toStdString();
    EXPECT_EQ(waits.Waits(), (std::vector<int> {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_EQ(Logged(QStringLiteral("job_get_status")), 9);
    EXPECT_EQ(Logged(QStringLiteral("job_fetch")), 1);
    EXPECT_FALSE(job->IsRunning());
}

TEST_F(ServerJobTest, AConnectionLostWhilePollingBecomesAnExceptionResultWithEAbort)
{
    // The poller waits after its first poll until the server is gone, so its next call finds no server.
    std::atomic<int> waits = 0;
    std::atomic<bool> serverGone = false;
    // The destructor releases the hook and removes it, so an assertion that returns early leaves
    // no poller spinning and no hook for later tests.
    struct Unhook {
        std::atomic<bool>& Gone;
        ~Unhook()
        {
            Gone = true;
            SetJobPollWaitHook(nullptr);
        }
    } unhook {serverGone};
    // Counts each wait and holds the poller in it until the server is gone, then lets it go on at
    // once.
    SetJobPollWaitHook([&](int) {
        ++waits;
        while (!serverGone)
            QThread::msleep(1);
        return 0;
    });
    StartAppServer(QStringLiteral("on=SESSIONPROVIDER/check_sessions_count do=long-job polls=100000\n"));
    QString result;
    bool onMainThread = false;
    INServerJobPtr job;
    Connection.ExecJob(SessionCheckTask(), false, [&](const INServerJobPtr& AJob, bool&) {
        onMainThread = QThread::currentThread() == qApp->thread();
        result = AJob->GetResultData();
    }, job);
    // Waits on the main thread until the poller has made its first poll and entered the wait.
    const bool polled = ProcessEventsUntil([&] { return waits > 0; });
    ::kill(pid_t(Server->Pid()), SIGKILL);
    Server.reset();
    // Releasing the poller before the assertion means a failed wait still lets the pool thread
    // finish.
    serverGone = true;
    ASSERT_TRUE(polled);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !result.isEmpty(); }));
    // The first poll after the kill fails and ends the job, so no second wait happens.
    EXPECT_EQ(waits, 1);
    // The completion of an unawaited job runs on the main thread although the polling ran on a
    // pool thread.
    EXPECT_TRUE(onMainThread);
    EXPECT_FALSE(job->IsRunning());
    ASSERT_TRUE(result.startsWith(u"exception:<ERROR code=\"-2147467260\"><MESSAGE><![CDATA[Нет соединения с сервером "
                                  u"приложений.\r\r"))
        << result.toStdString();
    // mid(10) drops the "exception:" prefix, which is ten characters, leaving the ERROR XML to
    // parse.
    const ENError error = ENError::CreateFromServerResult(result.mid(10));
    EXPECT_EQ(error.Code(), E_ABORT);
}

TEST_F(ServerJobTest, ARedoResendsTheSameDocumentWithItsIgnoreRequestsAndCheckValue)
{
    // The scripted error 50001 is ignorable with parameter p1, and the server lets it pass only
    // when the request carries that ignore entry.
    StartAppServer(QStringLiteral("on=SESSIONPROVIDER/check_sessions_count do=error code=50001 "
                                  "message=\"Занято\" ignore=50001:p1\n"));
    IXMLNode task = SessionCheckTask();
    QStringList results;
    QString firstTrustCode;
    INServerJobPtr job;
    // On the first completion the error is parsed after dropping the six-character "error:"
    // prefix, its ignore entry is added to the job's document, and Redo asks for the same document
    // to be sent again.
    Connection.ExecJob(task, true, [&](const INServerJobPtr& AJob, bool& Redo) {
        results << AJob->GetResultData();
        if (results.size() == 1) {
            firstTrustCode = AJob->GetTaskDoc().GetAttribute(u"TRUST_CODE").toString();
            ENError::CreateFromServerResult(results[0].mid(6)).AssignIgnoreParams(AJob->GetTaskDoc(), false);
            Redo = true;
        }
    }, job);
    ASSERT_EQ(results.size(), 2);
    EXPECT_TRUE(results[0].startsWith(u"error:<ERROR code=\"50001\"")) << results[0].toStdString();
    // The server skips an ignorable error only for a request that carries its ignore entry and
    // the right check value.
    EXPECT_TRUE(results[1].startsWith(u"<SESSIONPROVIDER session_already_exists=")) << results[1].toStdString();
    // The resend keeps the first check value and adds neither TRUST_CODE nor zip_result a second
    // time.
    EXPECT_EQ(task.GetAttribute(u"TRUST_CODE").toString(), firstTrustCode);
    EXPECT_EQ(task.Xml().count(QStringLiteral("TRUST_CODE=")), 1);
    EXPECT_EQ(task.Xml().count(QStringLiteral("zip_result=")), 1);
    EXPECT_TRUE(task.Xml().endsWith(u"<ignore_exception id=\"50001\" param=\"p1\"/></SESSIONPROVIDER>")) << task.Xml().toStdString();
    EXPECT_EQ(Logged(QStringLiteral("job_process")), 3); // the login and the two sends
}

TEST_F(ServerJobTest, CancelAsksTheServerAndEndsTheTaskWithoutWaitingOutTheSchedule)
{
    // Every wait between polls would last a minute: only Cancel can cut it short.
    PollWaitRecorder waits(60000);
    StartAppServer(QStringLiteral("on=SESSIONPROVIDER/check_sessions_count do=long-job polls=1000\n"));
    QString result;
    INServerJobPtr job;
    Connection.ExecJob(SessionCheckTask(), false, [&](const INServerJobPtr& AJob, bool&) { result = AJob->GetResultData(); }, job);
    // Not awaited and not finished, so ExecJob returns with the job still attached to the server.
    ASSERT_TRUE(job->IsRunning());
    ASSERT_TRUE(ProcessEventsUntil([&] { return !waits.Waits().empty(); })); // polled once, now waiting
    // Cancel is called while the poller sits in a one-minute wait; the result must arrive well
    // before that wait would end.
    job->Cancel();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !result.isEmpty(); }));
    EXPECT_FALSE(job->IsRunning());
    EXPECT_EQ(job->GetJobID(), -1);
    // A cancelled job ends with an error result of code 5 whose message says it was cancelled.
    EXPECT_TRUE(result.startsWith(u"error:<ERROR code=\"5\">")) << result.toStdString();
    EXPECT_TRUE(result.contains(u"отменено")) << result.toStdString();
    EXPECT_EQ(Logged(QStringLiteral("job_cancel")), 1);
    // Only two of the thousand scripted status polls are made before the cancel ends the job.
    EXPECT_EQ(Logged(QStringLiteral("job_get_status")), 2);
    job->Cancel(); // nothing attached any more: nothing asked
    EXPECT_EQ(Logged(QStringLiteral("job_cancel")), 1);
}

TEST_F(ServerJobTest, TwentyJobsArePolledAtOnceWhileTheMainThreadSendsRequests)
{
    // Five-millisecond waits keep twenty jobs of three polls each short.
    PollWaitRecorder waits(5);
    StartAppServer(QStringLiteral("on=CLIENTUPDATE/get_resource_description do=long-job polls=3\n"));
    constexpr int Jobs = 20;
    // The vectors are sized before any job starts, so the callbacks can write to their slot by
    // index while the jobs run.
    std::vector<INServerJobPtr> jobs(Jobs);
    std::vector<QString> results(Jobs);
    std::vector<int> reports(Jobs);
    int completed = 0;
    for (int i = 0; i < Jobs; ++i) {
        // Each callback takes its index by value and the rest by reference, so each job reports
        // into its own slot.
        Connection.ExecJob(NewTask(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description")), false,
            [&, i](const INServerJobPtr& AJob, bool&) {
                results[i] = AJob->GetResultData();
                ++completed;
            }, jobs[i]);
        jobs[i]->SetStatusProc([&, i](const TNServerJobStatus&) { ++reports[i]; });
    }
    // The main thread sends twenty awaited requests on the same connection while the twenty jobs
    // poll on pool threads.
    for (int i = 0; i < Jobs; ++i)
        EXPECT_TRUE(RunAwaited(SessionCheckTask()).startsWith(u"<SESSIONPROVIDER ")) << i;
    ASSERT_TRUE(ProcessEventsUntil([&] { return completed == Jobs; }));
    for (int i = 0; i < Jobs; ++i) {
        EXPECT_TRUE(results[i].startsWith(u"<CLIENTUPDATE client_resource_description=")) << i << results[i].left(80).toStdString();
        EXPECT_FALSE(jobs[i]->IsRunning());
        // A job polled three times can report its status at most three times.
        EXPECT_LE(reports[i], 3);
    }
    // Every job ends with exactly one fetch.
    EXPECT_EQ(Logged(QStringLiteral("job_fetch")), Jobs);
}

TEST_F(ServerJobTest, RunRaisesOnlyAnUninitialisedConnectionAndSendsNothing)
{
    int completions = 0;
    INServerJobPtr job;
    // Before any Connect, ExecJob throws this message and never calls the completion.
    EXPECT_EQ(MessageOf([&] {
        Connection.ExecJob(SessionCheckTask(), true, [&](const INServerJobPtr&, bool&) { ++completions; }, job);
    }), "Server connection is not initialized");
    EXPECT_EQ(completions, 0);

    // A refused connection is a result like any other.
    Connect(QStringLiteral("http://127.0.0.1:%1/").arg(UnusedLoopbackPort()));
    QString result = RunAwaited(SessionCheckTask());
    EXPECT_TRUE(result.startsWith(u"exception:<ERROR code=\"-2147467260\">")) << result.toStdString();
}

// A scripted server for what the reference server never says.
class ScriptedJobTest : public ServerJobFixture {
protected:
    void SetUp() override
    {
        // The method comes from the method header if there is one; otherwise from the body, which
        // starts with method= (seven characters) and ends the name at the first &:
        // "method=job%5Fget%5Fstatus&sessionid=0" gives job%5Fget%5Fstatus.
        Peer.Handle("/", [this](const httplib::Request& ARequest, httplib::Response& AResponse) {
            const std::string method = ARequest.has_header("method") ? ARequest.get_header_value("method")
                : ARequest.body.substr(7, ARequest.body.find('&') - 7);
            if (method == "job%5Fget%5Fstatus") {
                // Status requests wait at the gate while FStatusHeld is set; the 20-second bound
                // keeps a test that never opens it from hanging the server thread.
                std::unique_lock gate(FGateLock);
                FGateOpened.wait_for(gate, std::chrono::seconds(20), [this] { return !FStatusHeld; });
            }
            // FLock serializes the reply lists and Status with a test that changes them while the
            // job runs.
            std::lock_guard lock(FLock);
            AResponse.set_content(Answer(method), "text/xml");
        });
        Connect(Peer.Url());
    }

    // The transport's pooled connections go first, so the peer stops without waiting them out.
    void TearDown() override { Connection.Done(); }

    // A process request takes replies in turn until one is left, and that last one answers every
    // later request: with an error and then <OK/>, the first send gets the error and every resend
    // gets <OK/>. Status replies are taken in turn, then Status answers all further polls; any
    // other method gets text no caller can read.
    std::string Answer(const std::string& AMethod)
    {
        if (AMethod == "job_process")
            return ProcessReplies.size() > 1 ? Pop(ProcessReplies) : ProcessReplies.front();
        if (AMethod == "job%5Fget%5Fstatus")
            return StatusReplies.empty() ? Status : Pop(StatusReplies);
        if (AMethod == "job%5Ffetch")
            return "<FETCHED/>";
        return "unexpected " + AMethod;
    }

    // Takes the first element out of the list and returns it; callers call it only on a list with
    // at least one element.
    static std::string Pop(std::vector<std::string>& AList)
    {
        std::string first = AList.front();
        AList.erase(AList.begin());
        return first;
    }

    // Status polls wait here until the test is ready for them.
    void HoldStatus(bool AHeld)
    {
        {
            std::lock_guard gate(FGateLock);
            FStatusHeld = AHeld;
        }
        FGateOpened.notify_all();
    }

    // StatusReply(4, 1) reports one of four global steps done under the fixed task name, with the
    // local amounts at zero.
    static std::string StatusReply(int AAmount, int ACompleted)
    {
        return "<JOB><status global_work_amount=\"" + std::to_string(AAmount) + "\" global_completion_status=\""
            + std::to_string(ACompleted) + "\" global_task_name=\"SESSIONPROVIDER/check_sessions_count\" "
            "local_work_amount=\"0\" local_completion_status=\"0\" local_task_name=\"\"/></JOB>";
    }

    std::mutex FLock;
    std::vector<std::string> ProcessReplies;
    std::vector<std::string> StatusReplies; // answered in turn; then Status
    std::string Status;
    std::mutex FGateLock;
    std::condition_variable FGateOpened;
    bool FStatusHeld = false;
    // Declared last, so it is destroyed first and its handler threads stop before the locks and
    // lists they use go away.
    LoopbackHttpServer Peer;
};

// The progress callback can only be set once the run has returned still running; the first
// poll is held back until then, so every report of the job is seen.
TEST_F(ScriptedJobTest, ProgressReachesTheMainThreadAlsoWhileItWaitsForTheJob)
{
    PollWaitRecorder waits;
    // The job number after "job started:" becomes the job's ID, here 17.
    ProcessReplies = {"job started:17"};
    StatusReplies = {StatusReply(4, 1), StatusReply(4, 2), StatusReply(4, 3), StatusReply(4, 4)};
    // Held before the run, so no status poll is answered before the progress callback is set.
    HoldStatus(true);
    std::vector<std::pair<int, int>> reports;
    int completions = 0;
    INServerJobPtr job;
    Connection.ExecJob(SessionCheckTask(), false, [&](const INServerJobPtr&, bool&) { ++completions; }, job);
    ASSERT_TRUE(job->IsRunning());
    EXPECT_EQ(job->GetJobID(), 17);
    // Every report must come on the main thread, including those handed over while it is blocked
    // in WaitFor.
    job->SetStatusProc([&](const TNServerJobStatus& AStatus) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        EXPECT_EQ(AStatus.globalTaskName, "SESSIONPROVIDER/check_sessions_count");
        reports.emplace_back(AStatus.globalWorkAmount, AStatus.globalCompletionStatus);
    });
    HoldStatus(false);
    // The main thread blocks here; the reports the poller hands over must not wait for its loop.
    job->WaitFor();
    EXPECT_FALSE(job->IsRunning());
    // All four scripted statuses are reported, in order.
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>> {{4, 1}, {4, 2}, {4, 3}, {4, 4}}));
    // WaitFor returns without running the completion of a run nobody awaited.
    EXPECT_EQ(completions, 0);
    // The completion of a run nobody awaited comes through the main thread's loop, once.
    ASSERT_TRUE(ProcessEventsUntil([&] { return completions == 1; }));
    // A further pass of the loop shows the completion is not delivered a second time.
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 1);
}

TEST_F(ScriptedJobTest, AStatusWithBothAmountsZeroIsCompleteAtTheFirstPoll)
{
    PollWaitRecorder waits;
    ProcessReplies = {"job started:17"};
    // Zero work amount with zero done counts as complete, so the fetch follows the first poll
    // without any wait.
    Status = "<JOB><status global_work_amount=\"0\" global_completion_status=\"0\" global_task_name=\"\" "
             "local_work_amount=\"0\" local_completion_status=\"0\" local_task_name=\"\"/></JOB>";
    EXPECT_EQ(RunAwaited(SessionCheckTask()), "<FETCHED/>");
    EXPECT_TRUE(waits.Waits().empty());
    const auto requests = Peer.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // With no login the session ID sent is 0, and the job ID comes from the process reply.
    EXPECT_EQ(requests[1].Body, "method=job%5Fget%5Fstatus&sessionid=0&job_id=17");
    EXPECT_EQ(requests[2].Body, "method=job%5Ffetch&sessionid=0&job_id=17");
}

TEST_F(ScriptedJobTest, ARedoSendsTheVeryBytesOfTheFirstSendPlusTheIgnoreRequest)
{
    // The error has an empty IGNORE_PARAMS, and every resend is answered <OK/>.
    ProcessReplies = {"error:<ERROR code=\"77\"><MESSAGE><![CDATA[x]]></MESSAGE><IGNORE_PARAMS/></ERROR>", "<OK/>"};
    IXMLNode task = NewTask(QStringLiteral("Document"), QStringLiteral("save"));
    task.SetAttribute(QStringLiteral("ID"), QStringLiteral("12"));
    int runs = 0;
    INServerJobPtr job;
    Connection.ExecJob(task, true, [&](const INServerJobPtr& AJob, bool& Redo) {
        if (++runs == 1) {
            // The error is parsed after its six-character "error:" prefix and its ignore entry is
            // added to the job's own document.
            ENError::CreateFromServerResult(AJob->GetResultData().mid(6)).AssignIgnoreParams(AJob->GetTaskDoc(), true);
            // What the check value covers changes after the first send: the resend keeps the first value.
            AJob->GetTaskDoc().SetAttribute(QStringLiteral("ID"), QStringLiteral("13"));
            Redo = true;
        }
    }, job);
    const auto requests = Peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The check value is taken over the element name, the action and the ID as first sent:
    // Document, save and 12.
    const QString trust = TrustCodeOfText(QStringLiteral("Documentsave12"));
    EXPECT_EQ(QString::fromUtf8(requests[0].Body),
        QStringLiteral("<Document action=\"save\" ID=\"12\" TRUST_CODE=\"%1\" zip_result=\"1\"/>").arg(trust));
    // The resend carries ID 13 and the ignore entry, but the check value of the first send.
    EXPECT_EQ(QString::fromUtf8(requests[1].Body),
        QStringLiteral("<Document action=\"save\" ID=\"13\" TRUST_CODE=\"%1\" zip_result=\"1\">"
                       "<ignore_exception id=\"77\"/></Document>").arg(trust));
}

TEST_F(ScriptedJobTest, ServerCompressionOffAsksForPlainResultsAndKeepsAGivenTimeout)
{
    // Reconnects with both compression settings off, replacing the connection made in SetUp.
    Connect(Peer.Url(), QStringLiteral("ServerCompression=FALSE\nClientCompression=FALSE"));
    ProcessReplies = {"<OK/>"};
    IXMLNode task = NewTask(QStringLiteral("A"), QString());
    task.SetAttribute(QStringLiteral("timeout"), QStringLiteral("5"));
    INServerJobPtr job;
    // A run may have no completion at all; only the document and the request are checked.
    Connection.ExecJob(task, false, nullptr, job);
    // The given timeout of 5 stays as set, and zip_result becomes 0 with server compression off.
    EXPECT_EQ(task.Xml(), QStringLiteral("<A timeout=\"5\" TRUST_CODE=\"%1\" zip_result=\"0\"/>").arg(TrustCodeOfText("A")));
    // The task goes URL-encoded in the body: %3C is the opening bracket and %20 a space.
    EXPECT_TRUE(Peer.LastRequest().Body.startsWith("method=job%5Fprocess&sessionid=0&task=%3CA%20timeout"));
}

TEST_F(ScriptedJobTest, AJobNumberThatIsNoNumberBecomesAnExceptionResult)
{
    // x17 is no integer, so the run ends with an exception result and no status poll is sent.
    ProcessReplies = {"job started:x17"};
    EXPECT_EQ(RunAwaited(SessionCheckTask()),
        "exception:<ERROR><MESSAGE><![CDATA['x17' is not a valid integer value]]></MESSAGE></ERROR>");
    EXPECT_EQ(Peer.RequestCount(), 1u);
}

TEST_F(ScriptedJobTest, AStatusThatIsNoStatusEndsThePollingWithTheXmlError)
{
    PollWaitRecorder waits;
    ProcessReplies = {"job started:3"};
    // A JOB element without a status child cannot be read as a status, so the polling stops with
    // the XML error as its result.
    Status = "<JOB><progress/></JOB>";
    EXPECT_EQ(RunAwaited(SessionCheckTask()), "exception:<ERROR><MESSAGE><![CDATA[XML format error: child node with "
                                              "name \"status\" not found]]></MESSAGE></ERROR>");
}

// Name names the test instance, Raise throws the exception under test, and Result is the expected
// text.
struct ResultRow {
    const char* Name;
    std::function<void()> Raise;
    QString Result;
};

class ExceptionResultTest : public testing::TestWithParam<ResultRow> {};

TEST_P(ExceptionResultTest, WritesTheErrorXmlOrThePlainServerText)
{
    try {
        // Whatever Raise throws is caught untyped and converted from std::current_exception, so
        // every exception type takes the same path.
        GetParam().Raise();
        FAIL() << "nothing raised";
    } catch (...) {
        EXPECT_EQ(ExceptionToResult(std::current_exception()), GetParam().Result);
    }
}

// An ENError and an EOleSysError carry their code as an attribute; a plain Exception and a
// std::exception have none. A ]]> in the message is split across two CDATA sections, so "a <b> &
// ]]> c" becomes "a <b> & ]]]]><![CDATA[> c". The ENError carrying QEB-0042 text and code 42 comes
// back as its bare text without the exception: prefix.
INSTANTIATE_TEST_SUITE_P(Rows, ExceptionResultTest,
    testing::Values(
        ResultRow {"ENErrorWithCode", [] { throw ENError(QStringLiteral("Нет связи"), E_ABORT); },
            QStringLiteral("exception:<ERROR code=\"-2147467260\"><MESSAGE><![CDATA[Нет связи]]></MESSAGE></ERROR>")},
        ResultRow {"OleError", [] { throw EOleSysError(QStringLiteral("a <b> & ]]> c"), E_FAIL); },
            QStringLiteral("exception:<ERROR code=\"-2147467259\"><MESSAGE><![CDATA[a <b> & ]]]]><![CDATA[> c]]>"
                           "</MESSAGE></ERROR>")},
        ResultRow {"PlainException", [] { throw Exception(QStringLiteral("boom")); },
            QStringLiteral("exception:<ERROR><MESSAGE><![CDATA[boom]]></MESSAGE></ERROR>")},
        ResultRow {"StandardException", [] { throw std::runtime_error("std boom"); },
            QStringLiteral("exception:<ERROR><MESSAGE><![CDATA[std boom]]></MESSAGE></ERROR>")},
        ResultRow {"ServerText", [] { throw ENError(QStringLiteral("QEB-0042 Сервер перегружен"), 42); },
            QStringLiteral("QEB-0042 Сервер перегружен")}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(JobStatusTest, ReadsXmlAndVariantFormsAlike)
{
    TNServerJobStatus fromXml;
    // The XML form is read here with the element spelled STATUS, while the scripted server uses
    // status; both are accepted.
    LoadJobStatus(QStringLiteral("<JOB><STATUS global_work_amount=\"5\" global_completion_status=\"2\" global_task_name=\"g\" "
                                 "local_work_amount=\"1\" local_completion_status=\"0\" local_task_name=\"l\"/></JOB>"),
        fromXml);
    TNServerJobStatus fromArray;
    // The list form follows the XML attribute order: global amount, completion and name, then
    // local amount, completion and name. Numbers given as strings convert as well.
    LoadJobStatus(QVariantList {5, QStringLiteral("2"), QStringLiteral("g"), 1, 0, QStringLiteral("l")}, fromArray);
    for (const TNServerJobStatus& status : {fromXml, fromArray}) {
        EXPECT_EQ(status.globalWorkAmount, 5);
        EXPECT_EQ(status.globalCompletionStatus, 2);
        EXPECT_EQ(status.globalTaskName, "g");
        EXPECT_EQ(status.localWorkAmount, 1);
        EXPECT_EQ(status.localCompletionStatus, 0);
        EXPECT_EQ(status.localTaskName, "l");
        // Two of five global steps done is not complete.
        EXPECT_FALSE(status.IsComplete());
    }
    TNServerJobStatus status;
    // A work amount that is no number raises the variant conversion message.
    EXPECT_EQ(MessageOf([&] { LoadJobStatus(QStringLiteral("<JOB><status global_work_amount=\"many\"/></JOB>"), status); }),
        "Could not convert variant of type (UnicodeString) into type (Integer)");
}

} // namespace

// The scripted peer answers a cancel request with nothing it can read: the answer is ignored,
// the polling goes on and the job ends as the server reports it.
TEST_F(ScriptedJobTest, AFailedCancelRequestIsIgnoredAndThePollingGoesOn)
{
    PollWaitRecorder waits(60000);
    ProcessReplies = {"job started:9"};
    // Two steps with one done keeps the job running while the poller waits.
    const std::string running = "<JOB><status global_work_amount=\"2\" global_completion_status=\"1\" "
                                "global_task_name=\"\" local_work_amount=\"0\" local_completion_status=\"0\" "
                                "local_task_name=\"\"/></JOB>";
    {
        // The server thread reads Status under FLock, so it is set under the same lock.
        std::lock_guard lock(FLock);
        Status = running;
    }
    QString result;
    INServerJobPtr job;
    Connection.ExecJob(SessionCheckTask(), false, [&](const INServerJobPtr& AJob, bool&) { result = AJob->GetResultData(); }, job);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !waits.Waits().empty(); }));
    {
        std::lock_guard lock(FLock);
        // Switched to complete before the cancel, so the next poll ends the job normally and it is
        // fetched.
        Status = "<JOB><status global_work_amount=\"0\" global_completion_status=\"0\" global_task_name=\"\" "
                 "local_work_amount=\"0\" local_completion_status=\"0\" local_task_name=\"\"/></JOB>";
    }
    // The unreadable answer to the cancel request raises nothing.
    EXPECT_NO_THROW(job->Cancel());
    ASSERT_TRUE(ProcessEventsUntil([&] { return !result.isEmpty(); }));
    EXPECT_EQ(result, "<FETCHED/>");
    // The third request is the cancel: after the process request and the first status poll, and
    // naming job 9.
    EXPECT_EQ(Peer.Requests()[2].Body, "method=job%5Fcancel&sessionid=0&job_id=9");
}

// The connection object drops its transport while a job polls (Done, a swap to another
// server): the job goes on with the transport it started with.
TEST_F(ServerJobTest, AJobPollsOnThroughItsOwnTransportAfterTheConnectionDroppedIt)
{
    PollWaitRecorder waits(5);
    StartAppServer(QStringLiteral("on=CLIENTUPDATE/get_resource_description do=long-job polls=3\n"));
    QString result;
    INServerJobPtr job;
    Connection.ExecJob(NewTask(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description")), false,
        [&](const INServerJobPtr& AJob, bool&) { result = AJob->GetResultData(); }, job);
    ASSERT_TRUE(job->IsRunning());
    // A null connection drops the transport, and the connection object is no longer initialized
    // while the job still runs.
    Connection.Init(INServerConnectionPtr());
    EXPECT_FALSE(Connection.Initialized());
    ASSERT_TRUE(ProcessEventsUntil([&] { return !result.isEmpty(); }));
    EXPECT_TRUE(result.startsWith(u"<CLIENTUPDATE client_resource_description=")) << result.left(80).toStdString();
    // The job still ends with its one fetch through the transport it started with.
    EXPECT_EQ(Logged(QStringLiteral("job_fetch")), 1);
}

// At exit the polling stops within its bound, completes nothing on the main thread and asks
// the server nothing more, whatever the connection object does afterwards.
TEST_F(ServerJobTest, StoppingThePollingEndsEveryTaskWithoutCompletingIt)
{
    // One-minute waits, so the jobs can only end through the stop.
    PollWaitRecorder waits(60000);
    StartAppServer(QStringLiteral("on=SESSIONPROVIDER/check_sessions_count do=long-job polls=1000\n"));
    int completions = 0;
    INServerJobPtr first, second;
    Connection.ExecJob(SessionCheckTask(), false, [&](const INServerJobPtr&, bool&) { ++completions; }, first);
    Connection.ExecJob(SessionCheckTask(), false, [&](const INServerJobPtr&, bool&) { ++completions; }, second);
    // Both jobs have polled once and now wait.
    ASSERT_TRUE(ProcessEventsUntil([&] { return waits.Waits().size() >= 2; }));
    const int polls = Logged(QStringLiteral("job_get_status"));
    // Stopping must finish within its ten-second bound and leave neither job running.
    EXPECT_TRUE(StopJobPolling(10000));
    EXPECT_FALSE(first->IsRunning());
    EXPECT_FALSE(second->IsRunning());
    Connection.Done();
    QCoreApplication::processEvents();
    // Polling is turned back on for later tests in the same process.
    ResumeJobPollingForTesting();
    EXPECT_EQ(completions, 0);
    // No status poll is made after the stop, even after Done and a pass of the event loop.
    EXPECT_EQ(Logged(QStringLiteral("job_get_status")), polls);
    // The stopped job's result is an exception result, yet its completion never ran.
    EXPECT_TRUE(first->GetResultData().startsWith(u"exception:")) << first->GetResultData().toStdString();
}
