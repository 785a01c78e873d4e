// Requests built by object and action or from XML text, executed through jobs against the
// reference server, with the status window of a long job shown modally or not.

#include "ServerJobFixture.h"

#include "common/ENError.h"
#include "common/Md5.h"
#include "common/ModalResult.h"
#include "common/StatusForm.h"
#include "platform/Variant.h"
#include "server/NServerTask.h"
#include "ui/ElidedLabel.h"
#include "ui/StatusForm.h"
#include "ui/StatusFormAdapter.h"

#include "support/QtPrinters.h"
#include "support/RaisedError.h"
#include "support/Screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

namespace {

// One row of the building table: the proc type, name and action handed to GetNServerTaskIntf, and
// the exact XML the new task must hold before anything is executed.
struct BuildCase {
    int ProcType;
    const char* Name;
    const char* Action;
    const char* Xml;
};

class TaskBuilding : public testing::TestWithParam<BuildCase> {};

// In the table's rows, type 1 upper-cases the name into the root element ("sessionProvider"
// becomes SESSIONPROVIDER), and type 2 puts it in the ref_name attribute of a REFERENCE root. An
// empty action adds no action attribute at all.
TEST_P(TaskBuilding, ProcTypeNamesTheRoot)
{
    const BuildCase& c = GetParam();
    TNServer server;
    INServerTaskPtr task = GetNServerTaskIntf(&server, c.ProcType, c.Name, c.Action);
    EXPECT_EQ(task->GetXML(), c.Xml);
    EXPECT_EQ(task->GetServer(), &server);
}

INSTANTIATE_TEST_SUITE_P(Roots, TaskBuilding,
    testing::Values(BuildCase{1, "sessionProvider", "", "<SESSIONPROVIDER/>"},
                    BuildCase{1, "ClientUpdate", "get_file", "<CLIENTUPDATE action=\"get_file\"/>"},
                    BuildCase{2, "Reports.MonthlyView", "open", "<REFERENCE ref_name=\"Reports.MonthlyView\" action=\"open\"/>"}));

// Values below, above and inside the negative range are all tried, and each one raises the same
// message.
TEST(TaskBuildingErrors, AnUnknownProcTypeRaises)
{
    TNServer server;
    for (int type : {0, 3, -1})
        EXPECT_EQ(MessageOf([&] { GetNServerTaskIntf(&server, type, "X", "y"); }), "GetNServerTaskIntf: Invalid ProcType!");
}

// Setting an attribute that already exists replaces its value in place. LOGIN keeps its first
// position ahead of BUDGET_ID but takes the later value, and the integer 0 is written as "0".
TEST(TaskParams, AttributesAndCDataParams)
{
    TNServer server;
    INServerTaskPtr task = GetNServerTaskIntf(&server, 1, "DATA", "put");
    EXPECT_TRUE(Variant::IsNull(task->GetAttribute("LOGIN")));
    task->SetAttribute("LOGIN", QStringLiteral("nobody"));
    task->SetAttribute("BUDGET_ID", 0);
    task->SetAttribute("LOGIN", QStringLiteral("ivanov"));
    EXPECT_EQ(task->GetAttribute("LOGIN").toString(), "ivanov");
    EXPECT_EQ(task->GetXML(), "<DATA action=\"put\" LOGIN=\"ivanov\" BUDGET_ID=\"0\"/>");

    EXPECT_TRUE(Variant::IsNull(task->GetParam("BODY")));
    // The first value contains "]]>", which cannot sit in one CDATA section as it is. It is then
    // replaced whole, so only "second" reaches the XML.
    task->SetParam("BODY", QStringLiteral("first ]]> <a/>"));
    // Param names match without regard to case: "body" replaces the BODY child instead of adding a
    // second one.
    task->SetParam("body", QStringLiteral("second"));
    EXPECT_EQ(task->GetParam("BODY").toString(), "second");
    EXPECT_EQ(task->GetXML(), "<DATA action=\"put\" LOGIN=\"ivanov\" BUDGET_ID=\"0\"><BODY><![CDATA[second]]></BODY></DATA>");

    // A child with plain text and no CDATA section gives an empty text, not the plain text.
    task->GetDoc().AppendElement("PLAIN").AppendText("not cdata");
    // A missing child gives a null value, as BODY did before SetParam. A child that is present but
    // has no CDATA gives a non-null empty text.
    QVariant plain = task->GetParam("PLAIN");
    EXPECT_FALSE(Variant::IsNull(plain));
    EXPECT_EQ(plain.toString(), "");
}

class NServerTaskTest : public ServerJobFixture {
protected:
    // The status form factory is process-wide. Resetting it after each test keeps the Qt factory
    // installed by the window tests from reaching later tests.
    void TearDown() override { SetStatusFormFactory({}); }
};

TEST_F(NServerTaskTest, ARequestByObjectAndActionAndOneFromXmlText)
{
    StartAppServer();
    // GlobalServer is a global. The guard's destructor puts the saved pointer back on every exit
    // from the test body, including one through an exception.
    struct Restore {
        TNServer* Saved = GlobalServer;
        ~Restore() { GlobalServer = Saved; }
    } restore;
    GlobalServer = &Connection;

    // This overload takes no server argument and so works on GlobalServer. That is why
    // GlobalServer is pointed at the fixture connection first.
    INServerTaskPtr task = GetNServerTaskIntf(1, "SessionProvider", "check_sessions_count");
    task->SetAttribute("LOGIN", QStringLiteral("nobody"));
    // With LOGIN "nobody", the reference server reports that no session exists and that one may be
    // overwritten.
    EXPECT_EQ(task->ExecStr(), "<SESSIONPROVIDER session_already_exists=\"0\" can_overwrite_session=\"1\"/>");

    // ExecXML takes raw request text and returns the reply as text. The reply is loaded back as
    // XML so its root name and attribute can be checked.
    IXMLNode reply = XMLPr::LoadRoot(ExecXML("<CLIENTUPDATE action=\"get_resource_description\"/>"));
    EXPECT_EQ(reply.NodeName(), "CLIENTUPDATE");
    EXPECT_TRUE(reply.HasAttribute(u"client_resource_description"));

    // Text that is not XML fails before anything is sent.
    int before = Logged("job_process");
    // The job_process count is unchanged before and after, which shows the failure comes from
    // parsing and not from the server.
    EXPECT_THROW(ExecXML("CLIENTUPDATE action=get_file"), Exception);
    EXPECT_EQ(Logged("job_process"), before);
}

// Exec writes TRUST_CODE and zip_result into the task document itself. A second Exec must find and
// overwrite them, so each name appears once and the XML is identical both times.
TEST_F(NServerTaskTest, ASecondExecSetsTheCheckValueAndCompressionInPlace)
{
    StartAppServer();
    INServerTaskPtr task = GetNServerTaskIntf(&Connection, 1, "CLIENTUPDATE", "get_resource_description");
    task->ExecStr();
    QString first = task->GetXML();
    task->ExecStr();
    EXPECT_EQ(task->GetXML(), first) << "nothing is added twice";
    EXPECT_EQ(first.count("TRUST_CODE="), 1);
    EXPECT_EQ(first.count("zip_result="), 1);
    // The check value is taken over the root name and the action joined with no separator:
    // "CLIENTUPDATE" followed by "get_resource_description".
    EXPECT_EQ(task->GetAttribute("TRUST_CODE").toString(), TrustCodeOfText("CLIENTUPDATEget_resource_description"));
}

TEST_F(NServerTaskTest, AServerErrorComesOutOfExecAsENErrorWithItsCode)
{
    // The script line makes the reference server answer this object and action with error code
    // 50001 and the given message, which Exec raises as an ENError.
    StartAppServer("on=CLIENTUPDATE/get_resource_description do=error code=50001 message=\"Файл занят\"\n");
    INServerTaskPtr task = GetNServerTaskIntf(&Connection, 1, "CLIENTUPDATE", "get_resource_description");
    try {
        task->ExecStr();
        FAIL() << "no exception";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Code(), 50001);
        EXPECT_EQ(E.Msg(), "Файл занят");
    }
}

TEST_F(NServerTaskTest, ATaskWithAFailedSecondPartRaisesItsError)
{
    StartAppServer("on=CLIENTUPDATE/compare_files do=error code=3 message=\"Ресурс не найден\"\n");
    QString xml = QStringLiteral("<TASK><SESSIONPROVIDER action=\"check_sessions_count\" LOGIN=\"nobody\"/>"
                                 "<CLIENTUPDATE action=\"compare_files\"/>"
                                 "<CLIENTUPDATE action=\"get_resource_description\"/></TASK>");
    // The TASK root holds three sub-requests, and the script fails only the second one,
    // compare_files.
    INServerTaskPtr task = CreateTask(&Connection, XMLPr::LoadRoot(xml));
    QString seen;
    INServerJobPtr job;
    try {
        // The result callback receives the reply data and the error before Exec raises. An
        // ASSERT_TRUE inside the lambda can only return from the lambda, not end the test.
        task->Exec(true, tfDefault, job, TNServerResultDataProc([&](const QString& AData, const INServerErrorPtr& AError) {
            seen = AData;
            ASSERT_TRUE(AError);
            EXPECT_EQ(AError->GetCode(), 3);
        }));
        FAIL() << "no exception";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Code(), 3);
        EXPECT_EQ(E.Msg(), "Ресурс не найден");
    }
    // The callback's data carries a completed="true" marker, so it gets the multi-request reply
    // itself and not only the error text.
    EXPECT_TRUE(seen.contains("completed=\"true\"")) << seen.toStdString();
}

// Long jobs with the Qt status window.
class NServerTaskWindowTest : public NServerTaskTest {
protected:
    // Installs the Qt factory so that Exec with tfStatusWindow builds a real TStatusForm. The
    // inherited TearDown clears the factory again.
    void SetUp() override { SetStatusFormFactory(CreateQtStatusForm); }

    // The status window on screen, once it is there.
    static TStatusForm* ShownForm()
    {
        // Only a visible TStatusForm counts. A hidden form still listed among the top-level
        // widgets is skipped.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* form = qobject_cast<TStatusForm*>(widget); form && form->isVisible())
                return form;
        }
        return nullptr;
    }

    // Calls AAction with the window once it shows a progress report.
    static void WhenShown(std::function<void(TStatusForm*)> AAction)
    {
        // A modal Exec runs its own event loop, so the test cannot touch the window after calling
        // Exec. Instead, a timer owned by the application checks every 10 ms from inside that
        // loop, and it waits for a non-empty labInfo, meaning the first progress report, not just
        // for the window to exist.
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, [timer, AAction] {
            TStatusForm* form = ShownForm();
            if (!form || form->labInfo()->text().isEmpty())
                return;
            timer->stop();
            // deleteLater is used instead of delete because this very timer's timeout slot is
            // still running.
            timer->deleteLater();
            AAction(form);
        });
        timer->start(10);
    }
};

TEST_F(NServerTaskWindowTest, CancelInTheModalWindowCancelsTheJobOnTheServer)
{
    PollWaitRecorder waits(30);
    // polls=1000 keeps the job running well past the test, so only the cancel can end it. The
    // progress bar maximum checked below matches this count.
    StartAppServer("on=CLIENTUPDATE/get_resource_description do=long-job polls=1000\n");
    INServerTaskPtr task = GetNServerTaskIntf(&Connection, 1, "CLIENTUPDATE", "get_resource_description");
    QString shot;
    WhenShown([&](TStatusForm* AForm) {
        EXPECT_EQ(AForm->labCaption()->text(), "Выполнение...");
        EXPECT_EQ(AForm->ProgressBar()->maximum(), 1000);
        shot = SaveScreenshot(*AForm, "status_form_long_job");
        // Clicking Cancel inside the modal loop must send exactly one job_cancel to the server
        // before Exec returns, as the log checks after Exec show.
        AForm->btnCancel()->click();
    });
    INServerJobPtr job;
    bool completedWithError = false;
    task->Exec(false, tfStatusWindow | tfStatusModal | tfStatusCancel | tfStatusHide, job,
        TNServerTaskResultProc([&](const INServerJobPtr&, const INServerErrorPtr& AError, bool&) {
            completedWithError = AError != nullptr;
            if (AError)
                AError->SetHandled(true); // the cancellation is the user's own: no dialog, no raise
        }));
    EXPECT_FALSE(shot.isEmpty());
    EXPECT_EQ(Logged("job_cancel"), 1);
    EXPECT_TRUE(Server->Log().contains(QRegularExpression("job_cancel .*-> 200"))) << Server->Log().toStdString();
    // The cancelled job completes at its next poll.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !job->IsRunning() && completedWithError; }));
    // Once the job has ended, no visible status window is left.
    EXPECT_EQ(ShownForm(), nullptr);
}

TEST_F(NServerTaskWindowTest, HiddenWithItsButtonTheJobCompletesLaterOnTheMainThread)
{
    PollWaitRecorder waits(20);
    // polls=6 lets the job finish soon after the window has been hidden.
    StartAppServer("on=CLIENTUPDATE/get_resource_description do=long-job polls=6\n");
    INServerTaskPtr task = GetNServerTaskIntf(&Connection, 1, "CLIENTUPDATE", "get_resource_description");
    // Background hides the window and ends the modal wait, so Exec returns while the job is still
    // running on the server.
    WhenShown([](TStatusForm* AForm) { AForm->btnBackground()->click(); });
    QString data;
    bool onMainThread = false;
    INServerJobPtr job;
    task->Exec(false, tfStatusWindow | tfStatusModal | tfStatusCancel | tfStatusHide, job,
        TNServerResultDataProc([&](const QString& AData, const INServerErrorPtr& AError) {
            EXPECT_FALSE(AError);
            onMainThread = QThread::currentThread() == qApp->thread();
            data = AData;
        }));
    EXPECT_EQ(ShownForm(), nullptr) << "hidden: the window is gone";
    EXPECT_EQ(Logged("job_cancel"), 0);
    // The result arrives only through later event processing, so events are pumped until the
    // callback fills data. onMainThread records whether the callback ran on the GUI thread.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !data.isEmpty(); }));
    EXPECT_TRUE(onMainThread);
    EXPECT_TRUE(data.startsWith("<CLIENTUPDATE client_resource_description=")) << data.toStdString();
}

TEST_F(NServerTaskWindowTest, AWindowShownWithoutWaitingFollowsTheJobAndClosesAtItsEnd)
{
    PollWaitRecorder waits(20);
    StartAppServer("on=CLIENTUPDATE/get_resource_description do=long-job polls=5\n");
    INServerTaskPtr task = GetNServerTaskIntf(&Connection, 1, "CLIENTUPDATE", "get_resource_description");
    QString data;
    INServerJobPtr job;
    // Without tfStatusModal, Exec returns at once with the window still showing. Without
    // tfStatusCancel, the window's Cancel button stays hidden.
    task->Exec(false, tfStatusWindow | tfStatusHide, job,
        TNServerResultDataProc([&](const QString& AData, const INServerErrorPtr&) { data = AData; }));
    // The QPointer turns null if the form is deleted when the job ends, so the loop below reads
    // the progress bar only while the form still exists.
    QPointer<TStatusForm> form = ShownForm();
    ASSERT_FALSE(form.isNull()) << "the window stays while the job runs";
    EXPECT_FALSE(form->btnCancel()->isVisible());
    int highest = 0;
    ASSERT_TRUE(ProcessEventsUntil([&] {
        if (form)
            highest = qMax(highest, form->ProgressBar()->value());
        return !data.isEmpty();
    }));
    // At least one poll must have moved the progress bar above zero before the result arrived.
    EXPECT_GE(highest, 1);
    // At the end the form has either been deleted or hidden; either outcome passes.
    EXPECT_TRUE(form.isNull() || !form->isVisible());
}

} // namespace
