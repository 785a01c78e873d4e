/*
 * Drives the updater's main window through its public widgets, with fake connection and update
 * callbacks. It checks how the chosen update kind, the component list and the typed paths enable
 * the edits and OK, and what OK then does. The fixture points RegPath at a test key and brackets
 * each test with TUpdaterParams::Init and Done, so settings written by OK land in that key and can
 * be read back. Actions builds the three callbacks the form receives; they count their calls and
 * raise whatever a test has put in the F fields. MakeForm records the newest form so the run
 * callback can look at its OK button.
 */
#include "ui/MainForm.h"

#include "common/AppGlobals.h"
#include "common/ENError.h"
#include "platform/Exceptions.h"
#include "params/RegistryFixture.h"
#include "params/UpdaterParams.h"
#include "support/QtPrinters.h"
#include "support/RecordingMessageBox.h"
#include "support/Screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace {

// The only required entry here is UPDATER, and the form never lists that one, so the window shows
// just the two optional rows, both unticked.
const QString OptionalOnlyList = QStringLiteral(
    "<RESOURCELIST><RESOURCE>"
    "<RESOURCE NAME=\"UPDATER\" CAPTION=\"Обновление клиентской части\" REQUIRED=\"1\"/>"
    "<RESOURCE NAME=\"REPORTS\" CAPTION=\"Отчёты\" REQUIRED=\"0\"/>"
    "<RESOURCE NAME=\"HELP\" CAPTION=\"Справка\" REQUIRED=\"0\"/>"
    "</RESOURCE></RESOURCELIST>");

class MainFormTest : public RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        // The base fixture is set up first, then RegPath is saved and replaced before Init, so the
        // parameters are read from the test key.
        FSavedRegPath = RegPath;
        RegPath = QStringLiteral("\\Software\\Orvel\\Test\\");
        TUpdaterParams::Init();
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: Done first, then RegPath is restored, then
        // the base fixture is torn down.
        TUpdaterParams::Done();
        RegPath = FSavedRegPath;
        RegistryFixture::TearDown();
    }

    // Builds the callbacks in the order the form takes them: whether the connection is active,
    // opening it, and running the update. Each captures this, so the fixture must outlive every
    // form made from it.
    TMainFormActions Actions()
    {
        return {[this] { return FServerActive; },
                [this] {
                    ++FOpens;
                    // A set FOpenError or FOpenRaise ends the call before FServerActive is set, so
                    // a failed open leaves the connection closed and the next click tries to open
                    // again.
                    if (!FOpenError.isEmpty())
                        throw Exception(FOpenError);
                    if (FOpenRaise)
                        FOpenRaise();
                    FServerActive = true;
                },
                [this] {
                    ++FRuns;
                    // Records OK's state while the update runs; FForm is the form MakeForm made
                    // last, and with no form the flag reads false.
                    FOkEnabledDuringRun = FForm && FForm->btnOK()->isEnabled();
                    if (FRunFails)
                        throw Exception(QStringLiteral("update failed"));
                    if (FRunRaise)
                        FRunRaise();
                }};
    }

    // The caller owns the form while FForm keeps a raw pointer for the run callback; showing the
    // form lets the visibility and layout checks apply.
    std::unique_ptr<TMainForm> MakeForm()
    {
        auto form = std::make_unique<TMainForm>(Actions());
        FForm = form.get();
        form->show();
        return form;
    }

    QString FSavedRegPath;
    // Answer of the active-connection callback; the open callback sets it to true only after an
    // open that raised nothing.
    bool FServerActive = false;
    QString FOpenError;
    // Called inside the open callback after the FOpenError check, so tests can throw types other
    // than Exception.
    std::function<void()> FOpenRaise;
    // Called inside the run callback after the FRunFails check.
    std::function<void()> FRunRaise;
    bool FRunFails = false;
    int FOpens = 0;
    int FRuns = 0;
    // Starts true, so a test expecting OK to be disabled during the run fails if the run never
    // happens.
    bool FOkEnabledDuringRun = true;
    TMainForm* FForm = nullptr;
};

TEST_F(MainFormTest, TheBuiltInListShowsTheComponentsWithRequiredOnesTickedAndFixed)
{
    // Kind 2 is the remote kind. With the built-in list, the optional connection configuration row
    // is unticked but checkable, and the required client application row is ticked and disabled,
    // so CountChecked starts at 1.
    UpdaterParams->Set_UpdateKind(2);
    auto form = MakeForm();
    EXPECT_EQ(form->windowTitle(), "Обновление клиентской части");
    QListWidget* list = form->lstList();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "Конфигурация подключения");
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(list->item(0)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(list->item(1)->text(), "Клиентское приложение");
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
    EXPECT_FALSE(list->item(1)->flags() & Qt::ItemIsEnabled) << "a required component cannot be unticked";
    EXPECT_EQ(form->CountChecked(), 1);
    EXPECT_TRUE(form->cmbCORBA()->isChecked());
    EXPECT_TRUE(form->btnOK()->isEnabled());
    EXPECT_TRUE(form->btnOK()->isDefault());
    EXPECT_FALSE(SaveScreenshot(*form, "main_form_remote").isEmpty());
}

// Each check box stands inside its own row: rows no taller than the box let it overlap the
// next one and lose its top edge to the list's frame.
TEST_F(MainFormTest, EachComponentRowHoldsItsCheckBox)
{
    auto form = MakeForm();
    QListWidget* list = form->lstList();
    // Lets pending layout run so visualItemRect reports the final row geometry.
    QApplication::processEvents();
    const int box = list->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, list);
    ASSERT_GE(list->count(), 2);
    for (int i = 0; i < list->count(); ++i) {
        const QRect row = list->visualItemRect(list->item(i));
        // Each row must be at least four pixels taller than the style's check box, and no row may
        // start above the list's viewport.
        EXPECT_GE(row.height(), box + 4) << list->item(i)->text().toStdString();
        EXPECT_GE(row.top(), 0);
    }
    EXPECT_FALSE(SaveScreenshot(*form, "main_form_component_rows").isEmpty());
}

// One row of the kind table: the kind and the two texts loaded into the parameters, which of the
// three kind buttons should be checked, and whether the path edit, the list edit and OK should be
// enabled. PrintTo prints only Name, so failures name the case.
struct KindCase {
    const char* Name;
    int Kind;
    const char* Path;
    const char* ExPathes;
    bool Share, Remote, List;
    bool PathEnabled, ExPathesEnabled, OkEnabled;
    friend void PrintTo(const KindCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class MainFormKinds : public MainFormTest, public testing::WithParamInterface<KindCase> {};

TEST_P(MainFormKinds, TheKindSelectsItsButtonAndGatesTheEditsAndOk)
{
    const KindCase& c = GetParam();
    // Parameters are set before MakeForm because the form reads them when it is constructed.
    UpdaterParams->Set_UpdateKind(c.Kind);
    UpdaterParams->SetPath(c.Path);
    UpdaterParams->SetExPathes(c.ExPathes);
    auto form = MakeForm();
    EXPECT_EQ(form->cmbShare()->isChecked(), c.Share);
    EXPECT_EQ(form->cmbCORBA()->isChecked(), c.Remote);
    EXPECT_EQ(form->cmbExPathes()->isChecked(), c.List);
    // Both edits show their stored texts whatever the kind, even while disabled, as in
    // list_without_pathes, where the path stays visible but greyed.
    EXPECT_EQ(form->edtPath()->text(), c.Path);
    EXPECT_EQ(form->edtExPathes()->text(), c.ExPathes);
    EXPECT_EQ(form->edtPath()->isEnabled(), c.PathEnabled);
    EXPECT_EQ(form->lblPath()->isEnabled(), c.PathEnabled);
    EXPECT_EQ(form->edtExPathes()->isEnabled(), c.ExPathesEnabled);
    EXPECT_EQ(form->lblExPathes()->isEnabled(), c.ExPathesEnabled);
    EXPECT_EQ(form->btnOK()->isEnabled(), c.OkEnabled);
    // The desktop's font may need more room than the design's: no edit box is squeezed.
    for (QLineEdit* edit : {form->edtPath(), form->edtExPathes()})
        EXPECT_GE(edit->height(), edit->sizeHint().height());
    EXPECT_FALSE(SaveScreenshot(*form, QStringLiteral("main_form_") + c.Name).isEmpty());
}

// Read together, the rows say: kind 1 is the share button and needs a non-empty path; kind 4 is
// the list button and needs a non-empty list; kind 2 is the remote button and enables OK without
// either text; kind 3 checks no button and leaves OK disabled. Each label is enabled along with
// its edit, and each test's name comes from Name.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MainFormKinds,
    testing::Values(
        KindCase{"kind3_none_selected", 3, "", "", false, false, false, false, false, false},
        KindCase{"share_with_path", 1, "/mnt/share/client", "", true, false, false, true, false, true},
        KindCase{"share_without_path", 1, "", "", true, false, false, true, false, false},
        KindCase{"list_with_pathes", 4, "", "/mnt/a;/mnt/b", false, false, true, false, true, true},
        KindCase{"list_without_pathes", 4, "/mnt/share/client", "", false, false, true, false, true, false},
        KindCase{"remote", 2, "/mnt/share/client", "/mnt/a", false, true, false, false, false, true}),
    [](const testing::TestParamInfo<KindCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(MainFormTest, PickingAKindOrTypingAPathEnablesOk)
{
    auto form = MakeForm();
    EXPECT_FALSE(form->btnOK()->isEnabled());
    form->cmbShare()->click();
    EXPECT_TRUE(form->edtPath()->isEnabled());
    EXPECT_FALSE(form->btnOK()->isEnabled());
    QTest::keyClicks(form->edtPath(), "/mnt/share");
    EXPECT_TRUE(form->btnOK()->isEnabled());
    // Switching to the list kind disables the path edit, and with the list edit empty OK goes off
    // again; the remote kind needs no text, so OK comes back.
    form->cmbExPathes()->click();
    EXPECT_FALSE(form->edtPath()->isEnabled());
    EXPECT_FALSE(form->btnOK()->isEnabled());
    form->cmbCORBA()->click();
    EXPECT_TRUE(form->btnOK()->isEnabled());
}

TEST_F(MainFormTest, WithoutRequiredComponentsOkWaitsForATick)
{
    // ResData replaces the resource list the form loads at construction.
    UpdaterParams->ResData = OptionalOnlyList;
    UpdaterParams->Set_UpdateKind(2);
    auto form = MakeForm();
    ASSERT_EQ(form->lstList()->count(), 2) << "the updater itself is never listed";
    EXPECT_EQ(form->CountChecked(), 0);
    EXPECT_FALSE(form->btnOK()->isEnabled());
    EXPECT_FALSE(SaveScreenshot(*form, "main_form_nothing_ticked").isEmpty());

    // OK follows CountChecked as each tick changes: enabled while any row is ticked, disabled
    // again at zero.
    form->lstList()->item(0)->setCheckState(Qt::Checked);
    form->lstList()->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(form->CountChecked(), 2);
    EXPECT_TRUE(form->btnOK()->isEnabled());
    form->lstList()->item(0)->setCheckState(Qt::Unchecked);
    form->lstList()->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(form->CountChecked(), 0);
    EXPECT_FALSE(form->btnOK()->isEnabled());
}

TEST_F(MainFormTest, AnUnreadableResourceListRaisesTheLoadersError)
{
    // A list cut off after its opening tags cannot be parsed; the constructor lets the loader's
    // Exception out, so no form is made.
    UpdaterParams->ResData = QStringLiteral("<RESOURCELIST><RESOURCE>");
    EXPECT_THROW(TMainForm form(Actions()), Exception);
}

TEST_F(MainFormTest, OkSavesTheSettingsRunsTheUpdateAndCloses)
{
    // Kind 3 starts with no kind button checked; picking share and typing a path makes OK store
    // kind 1 over it.
    UpdaterParams->Set_UpdateKind(3);
    auto form = MakeForm();
    form->cmbShare()->click();
    QTest::keyClicks(form->edtPath(), "/mnt/share/client");
    form->btnOK()->click();
    EXPECT_EQ(FOpens, 0) << "a share update needs no server";
    EXPECT_EQ(FRuns, 1);
    EXPECT_FALSE(FOkEnabledDuringRun) << "the update cannot be started twice";
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_FALSE(form->isVisible());

    // Done followed by Init rereads the parameters from the test key, which shows that OK wrote
    // them.
    TUpdaterParams::Done();
    TUpdaterParams::Init();
    EXPECT_EQ(UpdaterParams->_UpdateKind(), 1) << "the choice replaces kind 3 for good";
    EXPECT_EQ(UpdaterParams->Path(), "/mnt/share/client");
}

TEST_F(MainFormTest, RemoteUpdateConnectsOnlyWhenTheConnectionIsClosed)
{
    UpdaterParams->Set_UpdateKind(2);
    FServerActive = true;
    auto form = MakeForm();
    form->btnOK()->click();
    EXPECT_EQ(FOpens, 0);
    EXPECT_EQ(FRuns, 1);

    // With the connection closed, the second form's OK opens it first: one open, then the second
    // run.
    FServerActive = false;
    auto second = MakeForm();
    second->btnOK()->click();
    EXPECT_EQ(FOpens, 1);
    EXPECT_EQ(FRuns, 2);
}

// A connection setting paired with the message prefix expected for it; PrintTo prints the prefix.
struct ConnectFailure {
    const char* ConnectionIni;
    const char* Text;
    friend void PrintTo(const ConnectFailure& ACase, std::ostream* AOut) { *AOut << ACase.Text; }
};

class MainFormConnectFailure : public MainFormTest, public testing::WithParamInterface<ConnectFailure> {};

TEST_P(MainFormConnectFailure, ShowsWhichServerFailedAndStaysOpen)
{
    // Collects the message boxes the form raises while it lives, read back through Boxes().
    RecordingMessageBox boxes;
    UpdaterParams->Set_UpdateKind(2);
    UpdaterParams->ConnectionIni = GetParam().ConnectionIni;
    FOpenError = QStringLiteral("Сервер недоступен");
    auto form = MakeForm();
    form->btnOK()->click();
    ASSERT_EQ(boxes.Boxes().size(), 1);
    // The box text is the prefix chosen by the connection setting, then two carriage returns, then
    // the error's own message.
    EXPECT_EQ(boxes.Boxes()[0].Text, QString(GetParam().Text) + "\r\rСервер недоступен");
    EXPECT_EQ(boxes.Boxes()[0].Flags & mbIconMask, mbIconError);
    EXPECT_EQ(FRuns, 0);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->btnOK()->isEnabled()) << "the user may try again";
    EXPECT_EQ(UpdaterParams->_UpdateKind(), 2) << "the settings stay saved";
}

// An empty ConnectionIni gives the application server prefix, which ends in a space, and an HTTP
// server mode gives the update server prefix. The name generator tells the two apart by whether
// ConnectionIni is empty.
INSTANTIATE_TEST_SUITE_P(Servers, MainFormConnectFailure,
                         testing::Values(ConnectFailure{"", "Не удалось подключиться к серверу приложения. "},
                                         ConnectFailure{"[SERVER]\nServerMode=HTTP\n",
                                                        "Не удалось подключиться к серверу обновлений."}),
                         [](const testing::TestParamInfo<ConnectFailure>& AInfo) {
                             return std::string(*AInfo.param.ConnectionIni ? "UpdateServer" : "ApplicationServer");
                         });

// Whatever the connection raises, the user reads a message (never a server's raw reply) and the
// window stays open: nothing may escape the button's handler. A silent abort (the user has
// answered already, "Нет" to reconnecting) shows no box, as at start-up.
TEST_F(MainFormTest, EveryKindOfConnectionFailureIsReportedInWords)
{
    // A way to make the open fail, and the box text expected for it, empty for no box.
    struct Case {
        const char* Name;
        std::function<void()> Raise;
        QString Shown;
    };
    const QString prefix = QStringLiteral("Не удалось подключиться к серверу приложения. \r\r");
    const Case cases[] = {
        {"server reply",
         [] {
             // A server error reply shows only its MESSAGE text, without the XML or the code.
             throw ENError::CreateFromServerResult(QStringLiteral(
                 "<ERROR code=\"-2147467260\"><MESSAGE><![CDATA[Нет соединения с сервером приложений.]]></MESSAGE></ERROR>"));
         },
         prefix + QStringLiteral("Нет соединения с сервером приложений.")},
        {"standard exception", [] { throw std::runtime_error("bad_function_call"); }, prefix + QStringLiteral("bad_function_call")},
        {"out of memory", [] { throw std::bad_alloc(); }, prefix + QStringLiteral("std::bad_alloc")},
        {"anything else", [] { throw 42; }, prefix + QStringLiteral("Неизвестная ошибка")},
        {"silent abort", [] { throw EAbort(); }, QString()},
    };
    // Every Raise throws before the open callback sets FServerActive, so it stays false and each
    // new form's OK calls open again.
    for (const Case& c : cases) {
        // A fresh recorder for each case keeps the boxes of earlier cases out of the count.
        RecordingMessageBox boxes;
        UpdaterParams->Set_UpdateKind(2);
        FOpenRaise = c.Raise;
        auto form = MakeForm();
        form->btnOK()->click();
        EXPECT_TRUE(form->isVisible()) << c.Name;
        EXPECT_TRUE(form->btnOK()->isEnabled()) << c.Name;
        if (c.Shown.isEmpty()) {
            EXPECT_EQ(boxes.Boxes().size(), 0) << c.Name;
            continue;
        }
        ASSERT_EQ(boxes.Boxes().size(), 1) << c.Name;
        EXPECT_EQ(boxes.Boxes()[0].Text, c.Shown) << c.Name;
        EXPECT_EQ(boxes.Boxes()[0].Flags & mbIconMask, mbIconError) << c.Name;
        EXPECT_TRUE(form->btnOK()->isEnabled()) << c.Name;
    }
}

TEST_F(MainFormTest, AnUpdateRunThatRaisesSomethingUnknownIsReportedAndTheWindowStays)
{
    RecordingMessageBox boxes;
    UpdaterParams->Set_UpdateKind(2);
    FServerActive = true;
    FRunRaise = [] { throw 42; };
    auto form = MakeForm();
    form->btnOK()->click();
    ASSERT_EQ(boxes.Boxes().size(), 1);
    // A run that raises something of unknown type shows only the unknown-error text, without the
    // prefix used for failed opens.
    EXPECT_EQ(boxes.Boxes()[0].Text, "Неизвестная ошибка");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->btnOK()->isEnabled());
}

TEST_F(MainFormTest, AFailedUpdateKeepsTheWindowOpenWithOkEnabled)
{
    UpdaterParams->Set_UpdateKind(2);
    FServerActive = true;
    // An Exception from the run leaves the form open with OK enabled; this test does not look at
    // any message box.
    FRunFails = true;
    auto form = MakeForm();
    form->btnOK()->click();
    EXPECT_EQ(FRuns, 1);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->btnOK()->isEnabled());
}

TEST_F(MainFormTest, CancelAndEscapeCloseTheWindow)
{
    auto form = MakeForm();
    form->btnCancel()->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);
    auto second = MakeForm();
    // Escape on a second form closes it too; neither way of closing runs the update.
    QTest::keyClick(second.get(), Qt::Key_Escape);
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(FRuns, 0);
}

} // namespace
