/*
 * Checks the status window reached through IStatusForm: TStatusFormAdapter is built with button
 * flags and owns a TStatusForm widget reached through Form(). Tests set caption, info and progress
 * through the adapter, then read back both its properties and the widget's controls. Modal tests
 * queue their action on a zero-delay timer before ShowModal, so it runs inside the modal loop.
 * Afterwards they check the result code and that the window is hidden and out of its modal state.
 */
#include "ui/ElidedLabel.h"
#include "ui/ProgressWindows.h"
#include "ui/StatusForm.h"
#include "ui/StatusFormAdapter.h"

#include "common/ModalResult.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnv.h"
#include "support/Screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

namespace {

TComPtr<TStatusFormAdapter> MakeForm(int AFlags)
{
    // Wraps a new adapter with the given button flags in a TComPtr. The later test shows that
    // dropping this reference frees the widget.
    return TComPtr<TStatusFormAdapter>::Share(new TStatusFormAdapter(AFlags));
}

// Runs AAction once the modal loop of AForm is running, then returns what ShowModal gave.
int ShowModalAnd(IStatusForm* AForm, TStatusForm* AWidget, std::function<void()> AAction)
{
    // The zero-delay timer, tied to the widget, fires only once ShowModal's loop runs. It first
    // checks that the form is shown and modal, then acts.
    QTimer::singleShot(0, AWidget, [AWidget, AAction] {
        EXPECT_TRUE(AWidget->isVisible());
        EXPECT_TRUE(AWidget->InModalState());
        AAction();
    });
    return AForm->ShowModal();
}

TEST(StatusForm, StartsWithItsHeadlineAnEmptyDetailLineAndADeterminateBar)
{
    // Flags 3 ask for both buttons. The form starts hidden, 471 by 141, in determinate mode with
    // an empty info line.
    auto form = MakeForm(3);
    EXPECT_EQ(form->Form()->windowTitle(), "Статус");
    EXPECT_EQ(form->GetCaption(), "Выполнение...");
    EXPECT_EQ(form->GetInfo(), "");
    EXPECT_TRUE(form->GetProgressMode());
    EXPECT_EQ(form->Form()->size(), QSize(471, 141));
    EXPECT_FALSE(form->Form()->isVisible());
}

// Flags, which buttons must be visible, and the screenshot name, which also names the test case.
struct ButtonsCase {
    int Flags;
    bool Cancel;
    bool Background;
    const char* Screen;
    friend void PrintTo(const ButtonsCase& ACase, std::ostream* AOut) { *AOut << ACase.Screen; }
};

class StatusFormButtons : public testing::TestWithParam<ButtonsCase> {};

TEST_P(StatusFormButtons, FlagsChooseTheButtons)
{
    const ButtonsCase& c = GetParam();
    auto form = MakeForm(c.Flags);
    form->SetCaption("Загрузка списка файлов");
    form->SetInfo("Сравнение файлов с сервером: 120 из 480");
    form->SetProgressMax(480);
    form->SetProgressPosition(120);
    form->Show();
    QApplication::processEvents();
    EXPECT_EQ(form->Form()->btnCancel()->isVisible(), c.Cancel);
    EXPECT_EQ(form->Form()->btnBackground()->isVisible(), c.Background);
    // When both buttons show, Background sits left of Cancel.
    if (c.Cancel && c.Background) {
        EXPECT_LT(form->Form()->btnBackground()->geometry().right(), form->Form()->btnCancel()->geometry().left());
    }
    // Whatever is shown sits at the right edge of the window.
    QPushButton* rightmost = c.Cancel ? form->Form()->btnCancel() : c.Background ? form->Form()->btnBackground() : nullptr;
    if (rightmost) {
        EXPECT_GT(rightmost->geometry().right(), form->Form()->width() - 20);
    }
    EXPECT_FALSE(SaveScreenshot(*form->Form(), c.Screen).isEmpty());
}

// Per the table, bit 0 shows Cancel and bit 1 Background; adding 0x10 to 3 changes nothing.
INSTANTIATE_TEST_SUITE_P(Flags, StatusFormButtons,
                         testing::Values(ButtonsCase{0, false, false, "status_form_no_buttons"},
                                         ButtonsCase{1, true, false, "status_form_cancel"},
                                         ButtonsCase{2, false, true, "status_form_background"},
                                         ButtonsCase{3, true, true, "status_form_both_buttons"},
                                         ButtonsCase{3 | 0x10, true, true, "status_form_other_bits"}),
                         [](const testing::TestParamInfo<ButtonsCase>& AInfo) { return std::string(AInfo.param.Screen); });

TEST(StatusForm, AMarqueeKeepsTheMaximumAndThePosition)
{
    auto form = MakeForm(1);
    form->SetProgressMax(40);
    form->SetProgressPosition(10);
    form->SetProgressMode(false);
    EXPECT_FALSE(form->GetProgressMode());
    // Marquee mode puts 0 into the bar's maximum, yet the adapter still reports 40 and 10.
    // Switching back to determinate mode puts both onto the bar again.
    EXPECT_EQ(form->Form()->ProgressBar()->maximum(), 0) << "an empty range is Qt's busy indicator";
    EXPECT_EQ(form->GetProgressMax(), 40);
    EXPECT_EQ(form->GetProgressPosition(), 10);
    form->SetInfo("Выполняется запрос на сервере");
    form->Show();
    EXPECT_FALSE(SaveScreenshot(*form->Form(), "status_form_marquee").isEmpty());

    form->SetProgressMode(true);
    EXPECT_EQ(form->Form()->ProgressBar()->maximum(), 40);
    EXPECT_EQ(form->Form()->ProgressBar()->value(), 10);
}

// Name labels the case; Action runs inside the modal loop, and Result is what ShowModal must
// return.
struct ModalCase {
    const char* Name;
    friend void PrintTo(const ModalCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
    std::function<void(TStatusFormAdapter*)> Action;
    int Result;
};

class StatusFormModal : public testing::TestWithParam<ModalCase> {};

TEST_P(StatusFormModal, EachWayOutHasItsModalResult)
{
    auto form = MakeForm(3);
    TStatusFormAdapter* adapter = form.Get();
    int result = ShowModalAnd(form.Get(), form->Form(), [adapter, &c = GetParam()] { c.Action(adapter); });
    EXPECT_EQ(result, GetParam().Result);
    EXPECT_FALSE(form->Form()->isVisible());
    EXPECT_FALSE(form->Form()->InModalState());
}

// Background gives mrOk. Cancel, Escape and closing the window give mrCancel, and Close from code
// gives mrClose.
INSTANTIATE_TEST_SUITE_P(
    Ways, StatusFormModal,
    testing::Values(
        ModalCase{"Background", [](TStatusFormAdapter* A) { A->Form()->btnBackground()->click(); }, mrOk},
        ModalCase{"Cancel", [](TStatusFormAdapter* A) { A->Form()->btnCancel()->click(); }, mrCancel},
        ModalCase{"Escape", [](TStatusFormAdapter* A) { QTest::keyClick(A->Form(), Qt::Key_Escape); }, mrCancel},
        ModalCase{"WindowClose", [](TStatusFormAdapter* A) { A->Form()->close(); }, mrCancel},
        ModalCase{"CloseFromCode", [](TStatusFormAdapter* A) { A->Close(); }, mrClose}),
    [](const testing::TestParamInfo<ModalCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(StatusForm, EnterDoesNotPressAButton)
{
    auto form = MakeForm(3);
    TStatusFormAdapter* adapter = form.Get();
    int result = ShowModalAnd(form.Get(), form->Form(), [adapter] {
        QTest::keyClick(adapter->Form(), Qt::Key_Return);
        // Return leaves the form up and the loop running; Close then ends it with mrClose.
        EXPECT_TRUE(adapter->Form()->isVisible()) << "a stray Enter must not hide or cancel the job";
        adapter->Close();
    });
    EXPECT_EQ(result, mrClose);
}

TEST(StatusForm, CloseOfAWindowShownWithoutWaitingHidesIt)
{
    auto form = MakeForm(3);
    form->Show();
    EXPECT_TRUE(form->Form()->isVisible());
    // On a form shown without a modal loop, Close only hides it, as Hide does.
    form->Close();
    EXPECT_FALSE(form->Form()->isVisible());
    form->Show();
    form->Hide();
    EXPECT_FALSE(form->Form()->isVisible());
}

TEST(StatusForm, TheLastReferenceClosesAndFreesTheWindow)
{
    auto form = MakeForm(3);
    form->Show();
    QPointer<TStatusForm> widget = form->Form();
    // Dropping the only reference deletes the widget, which the QPointer then reads as null.
    form = nullptr;
    EXPECT_TRUE(widget.isNull());
}

TEST(StatusForm, ADetailTooLongForTheAreaEndsInAnEllipsis)
{
    auto form = MakeForm(3);
    QString longText;
    // Sixty sentences, far more than the info area can show.
    for (int i = 0; i < 60; ++i)
        longText += QStringLiteral("Обрабатывается документ номер %1, ").arg(i);
    form->SetInfo(longText);
    form->Show();
    QApplication::processEvents();
    QStringList lines = form->Form()->labInfo()->VisibleLines();
    ASSERT_FALSE(lines.isEmpty());
    // The last visible line ends in U+2026, the visible lines fit the label's height, and GetInfo
    // still returns the full text.
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    int lineHeight = form->Form()->labInfo()->fontMetrics().lineSpacing();
    EXPECT_LE(lines.size() * lineHeight, form->Form()->labInfo()->height());
    EXPECT_EQ(form->GetInfo(), longText) << "the property keeps the whole text";
    EXPECT_FALSE(SaveScreenshot(*form->Form(), "status_form_long_detail").isEmpty());

    form->SetInfo("Короткий текст");
    // A short text replaces it as one line with no ellipsis.
    EXPECT_EQ(form->Form()->labInfo()->VisibleLines(), QStringList{"Короткий текст"});
}

TEST(StatusForm, TheDisplayDecidesTheFrontEnd)
{
    {
        ScopedEnv display("DISPLAY", ":0");
        ScopedEnv wayland("WAYLAND_DISPLAY", "");
        InstallProgressWindows();
        // With DISPLAY set and no Wayland, the factory makes the Qt adapter.
        TComPtr<IStatusForm> form = CreateStatusForm(1);
        EXPECT_NE(dynamic_cast<TStatusFormAdapter*>(form.Get()), nullptr);
    }
    {
        ScopedEnv display("DISPLAY", "");
        ScopedEnv wayland("WAYLAND_DISPLAY", "");
        InstallProgressWindows();
        TComPtr<IStatusForm> form = CreateStatusForm(1);
        // Without any display a form is still made, but not the Qt adapter.
        ASSERT_TRUE(form);
        EXPECT_EQ(dynamic_cast<TStatusFormAdapter*>(form.Get()), nullptr);
    }
    // An empty factory keeps later tests from getting the one installed here.
    SetStatusFormFactory({});
}

} // namespace
