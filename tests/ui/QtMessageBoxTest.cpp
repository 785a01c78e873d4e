/*
 * Checks the Qt message box front end: which icon, buttons and default the flags give, and which
 * id answer comes back for a click or Escape. It also checks that a call from a worker thread
 * shows the box on the main thread, that the display variables pick the Qt or console front ends,
 * and that server text is shown as plain text. Show runs a modal loop, so WhenBoxShows must be
 * armed first; its polling timer then finds the box from inside that loop.
 */
#include "common/MessageBox.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnv.h"
#include "ui/MessageBoxFrontEnds.h"
#include "ui/QtMessageBox.h"
#include "common/ConsoleDialogs.h"
#include "common/ConsoleMessageBox.h"
#include "ui/QtDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

// Waits in the event loop for the modal message box, hands it to AInspect, then presses the
// button that answers APress (or Escape when APress is 0).
void WhenBoxShows(std::function<void(QMessageBox&)> AInspect, int APress)
{
    // Heap timer polling every 5 ms. Once a visible modal message box appears it stops and
    // schedules its own deletion, so AInspect runs only once.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, AInspect, APress] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        AInspect(*box);
        if (APress == 0) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        // Maps id answers to Qt standard buttons and clicks the first one present in the box. If
        // none matches, the test fails and the box is rejected so the modal loop still ends.
        static const std::pair<int, QMessageBox::StandardButton> map[] = {
            {idOk, QMessageBox::Ok},       {idCancel, QMessageBox::Cancel}, {idAbort, QMessageBox::Abort},
            {idRetry, QMessageBox::Retry}, {idIgnore, QMessageBox::Ignore}, {idYes, QMessageBox::Yes},
            {idNo, QMessageBox::No}};
        for (const auto& [id, standard] : map)
            if (id == APress && box->button(standard)) {
                box->button(standard)->click();
                return;
            }
        ADD_FAILURE() << "no button for answer " << APress;
        box->reject();
    });
    timer->start();
}

// Gives each button's standard-button value in hex, sorted, so the comparison ignores button order
// on screen.
QStringList ButtonTexts(const QMessageBox& ABox)
{
    QStringList roles;
    for (QAbstractButton* b : ABox.buttons())
        roles << QString::number(ABox.standardButton(b), 16);
    roles.sort();
    return roles;
}

} // namespace

// Flags passed to Show; expected icon, buttons and default; the id to press, where 0 means Escape;
// and the id Show must return.
struct QtBoxCase {
    int Flags;
    QMessageBox::Icon Icon;
    QList<QMessageBox::StandardButton> Buttons;
    QMessageBox::StandardButton Default;
    int Press;
    int Answer;
};

class QtMessageBoxCases : public testing::TestWithParam<QtBoxCase> {};

TEST_P(QtMessageBoxCases, ShowsIconButtonsAndAnswers)
{
    const QtBoxCase& c = GetParam();
    bool inspected = false;
    WhenBoxShows(
        [&](QMessageBox& box) {
            inspected = true;
            EXPECT_EQ(box.windowTitle(), "ClientUpdater");
            EXPECT_EQ(box.text(), "Текст сообщения");
            EXPECT_EQ(box.icon(), c.Icon);
            QStringList expected;
            for (QMessageBox::StandardButton b : c.Buttons)
                expected << QString::number(b, 16);
            expected.sort();
            EXPECT_EQ(ButtonTexts(box), expected);
            ASSERT_NE(box.defaultButton(), nullptr);
            EXPECT_EQ(box.standardButton(box.defaultButton()), c.Default);
        },
        c.Press);
    TQtMessageBox front;
    EXPECT_EQ(front.Show(QStringLiteral("ClientUpdater"), QStringLiteral("Текст сообщения"), c.Flags), c.Answer);
    EXPECT_TRUE(inspected);
}

// Per the table, flags 16 and 64 give critical and information boxes with OK, and 36 a Yes/No
// question with Yes as default, which mbDefButton2 moves to No.
INSTANTIATE_TEST_SUITE_P(
    Cases, QtMessageBoxCases,
    testing::Values(QtBoxCase{16, QMessageBox::Critical, {QMessageBox::Ok}, QMessageBox::Ok, idOk, idOk},
                    QtBoxCase{64, QMessageBox::Information, {QMessageBox::Ok}, QMessageBox::Ok, idOk, idOk},
                    QtBoxCase{36, QMessageBox::Question, {QMessageBox::Yes, QMessageBox::No}, QMessageBox::Yes, idYes, idYes},
                    QtBoxCase{36 | mbDefButton2, QMessageBox::Question, {QMessageBox::Yes, QMessageBox::No}, QMessageBox::No, idNo, idNo},
                    // Escape: No for Yes/No, Cancel where there is one, OK for an OK-only box.
                    QtBoxCase{36, QMessageBox::Question, {QMessageBox::Yes, QMessageBox::No}, QMessageBox::Yes, 0, idNo},
                    QtBoxCase{mbYesNoCancel | mbIconWarning, QMessageBox::Warning, {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}, QMessageBox::Yes, 0, idCancel},
                    QtBoxCase{16, QMessageBox::Critical, {QMessageBox::Ok}, QMessageBox::Ok, 0, idOk}));

TEST(QtMessageBox, FromAnotherThreadShowsOnTheMainThread)
{
    std::thread::id shownOn;
    WhenBoxShows([&](QMessageBox&) { shownOn = std::this_thread::get_id(); }, idNo);
    int answer = 0;
    // Show is called from a worker while this thread spins its event loop; the loop ends once the
    // worker stores a non-zero answer.
    std::thread worker([&] { answer = TQtMessageBox().Show(QStringLiteral("c"), QStringLiteral("t"), 36); });
    // The main thread serves the queued call while the worker waits for it.
    while (answer == 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    worker.join();
    EXPECT_EQ(answer, idNo);
    // The inspector ran on the test's own thread, so the box was shown there and not on the
    // worker.
    EXPECT_EQ(shownOn, std::this_thread::get_id());
}

TEST(MessageBoxFrontEnds, DisplayChoosesQtOtherwiseConsole)
{
    // Both front ends are saved and put back at the end, so the installs below do not carry over
    // into later tests.
    auto previous = MessageBoxFrontEnd();
    auto previousDialogs = DialogFrontEnd();
    {
        ScopedEnv display("DISPLAY", ":0");
        InstallMessageBoxFrontEnd();
        EXPECT_NE(dynamic_cast<TQtMessageBox*>(MessageBoxFrontEnd().get()), nullptr);
        EXPECT_NE(dynamic_cast<TQtDialogs*>(DialogFrontEnd().get()), nullptr);
    }
    {
        // An empty DISPLAY counts as no display, yet WAYLAND_DISPLAY alone still picks Qt.
        ScopedEnv display("DISPLAY", "");
        ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
        InstallMessageBoxFrontEnd();
        EXPECT_NE(dynamic_cast<TQtMessageBox*>(MessageBoxFrontEnd().get()), nullptr);
    }
    {
        ScopedEnv display("DISPLAY", "");
        ScopedEnv wayland("WAYLAND_DISPLAY", "");
        // With no display of either kind, both message boxes and dialogs fall back to the console.
        InstallMessageBoxFrontEnd();
        EXPECT_NE(dynamic_cast<TConsoleMessageBox*>(MessageBoxFrontEnd().get()), nullptr);
        EXPECT_NE(dynamic_cast<TConsoleDialogs*>(DialogFrontEnd().get()), nullptr);
    }
    SetMessageBoxFrontEnd(previous);
    SetDialogFrontEnd(previousDialogs);
}

TEST(QtMessageBox, ServerTextsShowAsWrittenWithTheirLineBreaks)
{
    QMessageBox box;
    // Server text may hold markup and \r breaks. The box uses plain text, so the tags show as
    // written, and each \r becomes \n.
    TQtMessageBox::Prepare(box, QStringLiteral("c"), QStringLiteral("<b>Сумма</b> < 0\r\rПовторить?"), 36);
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    EXPECT_EQ(box.text(), "<b>Сумма</b> < 0\n\nПовторить?");
}
