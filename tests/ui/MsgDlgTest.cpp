/*
 * Checks the message dialog TMsgDlg: the texts, icons and Russian button captions for each message
 * type, and the modal results that buttons, keys and closing give. It also covers how a long
 * message wraps and scrolls, how the error form folds its details in and out, and what Ctrl+C and
 * CopyInfo put on the clipboard. A last test checks that dialogs requested from another thread are
 * shown on the main one. Modal calls are answered through WhenModalShows, whose callback inspects
 * the dialog and then presses a button or key. Captions, DefaultCaption and ExpectButtonsInside
 * read the shown buttons for the table-driven cases.
 */
#include "common/AppGlobals.h"
#include "common/ENError.h"
#include "platform/ComErrors.h"
#include "support/ModalDriver.h"
#include "support/Screenshot.h"
#include "ui/Clipboard.h"
#include "ui/MsgDlg.h"
#include "ui/NErrorDlg.h"
#include "ui/QtDialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QAbstractTextDocumentLayout>
#include <QStyle>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextFrame>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <thread>

namespace {

using B = TMsgDlgBtn;

// Lists the captions of Buttons() in order, skipping any not visible within the dialog.
QStringList Captions(const TMsgDlg& ADlg)
{
    QStringList captions;
    for (QPushButton* button : ADlg.Buttons())
        if (button->isVisibleTo(&ADlg))
            captions << button->text();
    return captions;
}

// Searches every push button under the dialog, not only Buttons(), so the error form's own OK is
// found too; returns empty when no button is default.
QString DefaultCaption(const TMsgDlg& ADlg)
{
    for (QPushButton* button : ADlg.findChildren<QPushButton*>())
        if (button->isDefault())
            return button->text();
    return QString();
}

// Every button lies inside the window and left of the next one.
void ExpectButtonsInside(const TMsgDlg& ADlg)
{
    int right = -1;
    for (QPushButton* button : ADlg.Buttons()) {
        // Maps the button's origin into the dialog's coordinates, so buttons in nested layouts are
        // measured against the window edge.
        const QRect r(button->mapTo(&ADlg, QPoint(0, 0)), button->size());
        EXPECT_GE(r.left(), 0) << button->text().toStdString();
        EXPECT_LE(r.right(), ADlg.width()) << button->text().toStdString();
        // right starts at -1 so the first button passes; each later one must start strictly past
        // the previous right edge, so buttons never touch or overlap.
        EXPECT_GT(r.left(), right);
        right = r.right();
        // Eight pixels over the caption's advance leaves room for the button's own padding.
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 8)
            << "caption clipped: " << button->text().toStdString();
    }
}

// One message-type case: the type, the message and the requested buttons; the text the memo should
// show; the visible captions in order; the default caption; and the icon's object name.
struct KindCase {
    const char* Name;
    TMsgDlgType Type;
    QString Msg;
    TMsgDlgButtons Buttons;
    QString Shown;
    QStringList Captions;
    QString Default;
    QString IconName; // the standard pixmap shown, empty for none
};

class MsgDlgKinds : public testing::TestWithParam<KindCase> {};

TEST_P(MsgDlgKinds, ShowsTextIconAndRussianButtons)
{
    // The dialog takes its window title from the application title set here.
    SetApplicationTitle(QStringLiteral("ClientUpdater"));
    const KindCase& c = GetParam();
    TMsgDlg dlg(c.Type, c.Msg, QString(), c.Buttons);
    dlg.show();
    QApplication::processEvents();
    EXPECT_EQ(dlg.windowTitle(), "ClientUpdater");
    EXPECT_EQ(dlg.MessageMemo()->toPlainText(), c.Shown);
    EXPECT_EQ(Captions(dlg), c.Captions);
    EXPECT_EQ(DefaultCaption(dlg), c.Default);
    EXPECT_EQ(dlg.Icon()->objectName(), c.IconName);
    EXPECT_EQ(dlg.Icon()->pixmap().isNull(), c.IconName.isEmpty());
    EXPECT_TRUE(dlg.MessageMemo()->isReadOnly());
    EXPECT_EQ(dlg.MessageMemo()->cursorWidth(), 0) << "a read-only text shows no caret";
    // The details panel stays hidden for every type in this table.
    EXPECT_FALSE(dlg.InfoPanel()->isVisible());
    ExpectButtonsInside(dlg);
    SaveScreenshot(dlg, QStringLiteral("msgdlg_%1").arg(QLatin1String(c.Name)));
}

// The rows show the rules for text and buttons. A period is added to a message with no closing
// punctuation, a blank message shows nothing, and an empty error shows a default text. Captions
// come in a fixed order: mbCancel shows as Нет, mbAbort as Отмена, and mbHelp gets no button. The
// default is Да when Yes is present, otherwise OK. The error form ignores the requested buttons:
// Buttons() is empty and its own OK is the default. The icon's name is icon plus the QStyle pixmap
// number, and mtCustom has none.
INSTANTIATE_TEST_SUITE_P(
    Cases, MsgDlgKinds,
    testing::Values(
        KindCase{"information_one_word", mtInformation, QStringLiteral("Готово"), {B::mbOK}, QStringLiteral("Готово."),
                 {QStringLiteral("ОK")}, QStringLiteral("ОK"), QStringLiteral("icon%1").arg(int(QStyle::SP_MessageBoxInformation))},
        KindCase{"confirmation_yes_no", mtConfirmation, QStringLiteral("Продолжить обновление?"), {B::mbNo, B::mbYes},
                 QStringLiteral("Продолжить обновление?"), {QStringLiteral("Да"), QStringLiteral("Нет")}, QStringLiteral("Да"),
                 QStringLiteral("icon%1").arg(int(QStyle::SP_MessageBoxQuestion))},
        KindCase{"warning_empty", mtWarning, QStringLiteral("   "), {B::mbOK, B::mbCancel}, QString(),
                 {QStringLiteral("ОK"), QStringLiteral("Нет")}, QStringLiteral("ОK"),
                 QStringLiteral("icon%1").arg(int(QStyle::SP_MessageBoxWarning))},
        KindCase{"warning_all_buttons", mtWarning, QStringLiteral("Файл занят другой программой!"),
                 {B::mbYes, B::mbNo, B::mbAbort, B::mbRetry, B::mbIgnore, B::mbAll, B::mbNoToAll, B::mbYesToAll, B::mbHelp, B::mbClose},
                 QStringLiteral("Файл занят другой программой!"),
                 {QStringLiteral("Да"), QStringLiteral("Нет"), QStringLiteral("Отмена"), QStringLiteral("Повторить"),
                  QStringLiteral("Игнорировать"), QStringLiteral("Все"), QStringLiteral("Нет для всех"),
                  QStringLiteral("Да для всех"), QStringLiteral("Закрыть")},
                 QStringLiteral("Да"), QStringLiteral("icon%1").arg(int(QStyle::SP_MessageBoxWarning))},
        KindCase{"custom", mtCustom, QStringLiteral("Без значка"), {B::mbOK}, QStringLiteral("Без значка."),
                 {QStringLiteral("ОK")}, QStringLiteral("ОK"), QString()},
        KindCase{"error", mtError, QString(), {B::mbYes}, QStringLiteral("Ошибка."), {}, QStringLiteral("OK"),
                 QStringLiteral("icon%1").arg(int(QStyle::SP_MessageBoxCritical))}),
    [](const testing::TestParamInfo<KindCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(MsgDlg, OneWordIsOneCentredLineAndEnterAnswersOk)
{
    bool inspected = false;
    // The callback runs once the dialog is shown modally, checks its layout and answers with
    // Return; inspected proves that it ran.
    WhenModalShows<TMsgDlg>([&](TMsgDlg& dlg) {
        inspected = true;
        QTextEdit* memo = dlg.MessageMemo();
        // A single word is centred in one block, whose height is one font line plus the root
        // frame's top and bottom margins.
        EXPECT_EQ(memo->document()->begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        EXPECT_EQ(memo->document()->blockCount(), 1);
        EXPECT_EQ(memo->document()->documentLayout()->documentSize().height(), QFontMetrics(memo->font()).height()
                      + memo->document()->rootFrame()->frameFormat().topMargin()
                      + memo->document()->rootFrame()->frameFormat().bottomMargin())
            << "one line";
        QTest::keyClick(&dlg, Qt::Key_Return);
    });
    // Return answers the default OK, so ShowInformation returns mrOk.
    EXPECT_EQ(TMsgDlg::ShowInformation(nullptr, QStringLiteral("Готово"), {B::mbOK}), mrOk);
    EXPECT_TRUE(inspected);
}

struct AnswerCase {
    TMsgDlgButtons Buttons;
    QString Press; // a caption, or "Escape", "Enter", "Close"
    int Result;
};

class MsgDlgAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(MsgDlgAnswers, ButtonsAndKeysGiveTheirModalResults)
{
    const AnswerCase& c = GetParam();
    WhenModalShows<TMsgDlg>([&](TMsgDlg& dlg) {
        // Escape is sent to the memo rather than the dialog, so this case covers the key arriving
        // at a child widget.
        if (c.Press == QLatin1String("Escape"))
            QTest::keyClick(dlg.MessageMemo(), Qt::Key_Escape);
        else if (c.Press == QLatin1String("Enter"))
            QTest::keyClick(&dlg, Qt::Key_Return);
        else if (c.Press == QLatin1String("Close"))
            dlg.close();
        else
            for (QPushButton* button : dlg.Buttons())
                if (button->text() == c.Press)
                    button->click();
    });
    EXPECT_EQ(TMsgDlg::ShowConfirmation(nullptr, QStringLiteral("Вопрос?"), c.Buttons), c.Result);
}

// Yes, Enter on the default, and the all-answer, close and retry buttons give their own results.
// No, Escape and closing the window give mrCancel for Yes and No, while Escape with Retry and
// Abort gives mrAbort.
INSTANTIATE_TEST_SUITE_P(Cases, MsgDlgAnswers,
                         testing::Values(AnswerCase{{B::mbYes, B::mbNo}, QStringLiteral("Да"), mrYes},
                                         AnswerCase{{B::mbYes, B::mbNo}, QStringLiteral("Нет"), mrCancel},
                                         AnswerCase{{B::mbYes, B::mbNo}, QStringLiteral("Escape"), mrCancel},
                                         AnswerCase{{B::mbYes, B::mbNo}, QStringLiteral("Enter"), mrYes},
                                         AnswerCase{{B::mbYes, B::mbNo}, QStringLiteral("Close"), mrCancel},
                                         AnswerCase{{B::mbRetry, B::mbAbort}, QStringLiteral("Escape"), mrAbort},
                                         AnswerCase{{B::mbRetry, B::mbAbort}, QStringLiteral("Повторить"), mrRetry},
                                         AnswerCase{{B::mbYesToAll, B::mbNoToAll}, QStringLiteral("Да для всех"), mrYesToAll},
                                         AnswerCase{{B::mbYesToAll, B::mbNoToAll}, QStringLiteral("Нет для всех"), mrNoToAll},
                                         AnswerCase{{B::mbClose}, QStringLiteral("Закрыть"), mrClose},
                                         AnswerCase{{B::mbIgnore, B::mbAll}, QStringLiteral("Все"), mrAll}));

// A user tabs to a button and presses Enter: the focused button answers, not the default one.
TEST(MsgDlg, EnterAnswersTheFocusedButton)
{
    // Each case names the caption to tab to; Отмена is mbAbort's caption, so pressing it returns
    // mrAbort.
    const AnswerCase cases[] = {{{B::mbYes, B::mbNo}, QStringLiteral("Нет"), mrCancel},
                                {{B::mbYes, B::mbNo}, QStringLiteral("Да"), mrYes},
                                {{B::mbRetry, B::mbAbort}, QStringLiteral("Отмена"), mrAbort},
                                {{B::mbRetry, B::mbIgnore, B::mbAbort}, QStringLiteral("Игнорировать"), mrIgnore},
                                {{B::mbYesToAll, B::mbNoToAll}, QStringLiteral("Нет для всех"), mrNoToAll}};
    for (const AnswerCase& c : cases) {
        QString focused;
        WhenModalShows<TMsgDlg>([&](TMsgDlg& dlg) {
            for (QPushButton* button : dlg.Buttons()) {
                if (button->text() == c.Press) {
                    // TabTo must reach the button; focused then records which button held focus
                    // when Return was pressed.
                    EXPECT_TRUE(TabTo(dlg, button)) << c.Press.toStdString();
                }
            }
            if (auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget()))
                focused = button->text();
            // Return goes to the focused widget, so the result shows that the focused button
            // answers.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        EXPECT_EQ(TMsgDlg::ShowConfirmation(nullptr, QStringLiteral("Вопрос?"), c.Buttons), c.Result) << c.Press.toStdString();
        EXPECT_EQ(focused, c.Press);
    }

    // The error form: Enter on ">>" unfolds the details and leaves the message open.
    TMsgDlg dlg(mtError, QStringLiteral("Не удалось"), QStringLiteral("Подробности"), {});
    dlg.show();
    dlg.activateWindow();
    // Focus checks need an active window, so the test waits for activation before reading
    // focusWidget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    EXPECT_EQ(QApplication::focusWidget(), dlg.OkButton()) << "opens on its default button";
    ASSERT_TRUE(TabTo(dlg, dlg.InfoButton()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Return on the details button unfolds the panel instead of answering, so the dialog stays
    // visible.
    EXPECT_TRUE(dlg.InfoPanel()->isVisible());
    EXPECT_TRUE(dlg.isVisible());
}

TEST(MsgDlg, LongMessageWrapsWithinLimitsAndScrolls)
{
    QString msg;
    // Four hundred numbered sentences, far more than fits, so the memo must cap its height and
    // scroll.
    for (int i = 1; i <= 400; ++i)
        msg += QStringLiteral("Строка номер %1 длинного сообщения сервера. ").arg(i);
    TMsgDlg dlg(mtWarning, msg, QString(), {B::mbOK});
    dlg.show();
    QApplication::processEvents();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(dlg.MessageMemo()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Half the screen, the gap and the scroll bar at most.
    EXPECT_LE(dlg.width(), screen.width() / 2 + 10 + dlg.style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    // The memo is held to a third of the work area's height, and the rest of the text is reached
    // by scrolling, so the scroll bar's maximum is above zero.
    EXPECT_LE(dlg.MessageMemo()->height(), work.height() / 3);
    EXPECT_GT(dlg.MessageMemo()->verticalScrollBar()->maximum(), 0);
    ExpectButtonsInside(dlg);
    SaveScreenshot(dlg, QStringLiteral("msgdlg_long_warning"));

    // A few lines wrap without a scroll bar: the window grows in height and shows all of them.
    TMsgDlg some(mtInformation, msg.left(600), QString(), {B::mbOK});
    some.show();
    QApplication::processEvents();
    EXPECT_EQ(some.MessageMemo()->verticalScrollBar()->maximum(), 0) << "all text visible";
    // Standing more than two font lines tall shows that the first 600 characters wrapped onto
    // several lines.
    EXPECT_GT(some.MessageMemo()->height(), 2 * QFontMetrics(some.MessageMemo()->font()).height());
    SaveScreenshot(some, QStringLiteral("msgdlg_wrapped_information"));
}

TEST(MsgDlg, HelpAloneShowsNoButtonRow)
{
    TMsgDlg dlg(mtInformation, QStringLiteral("Справка"), QString(), {B::mbHelp});
    dlg.show();
    QApplication::processEvents();
    // mbHelp alone gives no button, so Buttons() is empty and the window is only as tall as the
    // memo's grandparent panel.
    EXPECT_TRUE(dlg.Buttons().isEmpty());
    EXPECT_EQ(dlg.height(), dlg.MessageMemo()->parentWidget()->parentWidget()->height()) << "only the message panel";
}

TEST(MsgDlg, ErrorDetailsUnfoldAndTheWindowOnlyGrows)
{
    TMsgDlg bare(mtError, QStringLiteral("Нет деталей"), QString(), {});
    // This dialog is never shown; the state of the details button is set at construction.
    EXPECT_FALSE(bare.InfoButton()->isEnabled()) << "no details: \">>\" disabled";

    TMsgDlg dlg(mtError, QStringLiteral("Не удалось заменить файл forms.bpl"),
                QStringLiteral("Файл открыт другой программой.\r\nПуть: /opt/client/forms.bpl\r\nКод: 16"), {});
    dlg.show();
    QApplication::processEvents();
    // Two event rounds let showing and layout settle before any size is read.
    QApplication::processEvents();
    EXPECT_EQ(dlg.InfoButton()->text(), ">>");
    EXPECT_TRUE(dlg.InfoButton()->isEnabled());
    EXPECT_TRUE(dlg.OkButton()->isDefault());
    EXPECT_EQ(dlg.OkButton()->text(), "OK");
    const QSize collapsed = dlg.size();
    // Collapsed, the shown size becomes both the minimum width and the maximum height, so the
    // window can be widened but not made taller.
    EXPECT_EQ(dlg.minimumWidth(), collapsed.width());
    EXPECT_EQ(dlg.maximumHeight(), collapsed.height()) << "collapsed, the height is fixed";
    SaveScreenshot(dlg, QStringLiteral("msgdlg_error_collapsed"));

    dlg.InfoButton()->click();
    EXPECT_TRUE(dlg.InfoPanel()->isVisible());
    EXPECT_EQ(dlg.InfoButton()->text(), "<<");
    EXPECT_GT(dlg.height(), collapsed.height());
    // The details' CRLF line breaks appear as plain newlines in the memo.
    EXPECT_EQ(dlg.InfoMemo()->toPlainText(), "Файл открыт другой программой.\nПуть: /opt/client/forms.bpl\nКод: 16");
    EXPECT_EQ(dlg.minimumWidth(), collapsed.width()) << "never narrower than at first";
    EXPECT_EQ(dlg.maximumHeight(), QWIDGETSIZE_MAX) << "with details the height may change";
    EXPECT_LT(dlg.minimumHeight(), dlg.height());
    EXPECT_EQ(dlg.InfoMemo()->verticalScrollBar()->maximum(), 0) << "three lines fit";
    SaveScreenshot(dlg, QStringLiteral("msgdlg_error_details"));

    dlg.InfoButton()->click();
    EXPECT_FALSE(dlg.InfoPanel()->isVisible());
    // A second click folds the details back and returns the window to its collapsed height.
    EXPECT_EQ(dlg.height(), collapsed.height());
}

TEST(MsgDlg, CtrlCCopiesMessageAndDetails)
{
    TMsgDlg dlg(mtError, QStringLiteral("Слово"), QStringLiteral("X"), {});
    dlg.show();
    Clipboard().Clear();
    QTest::keyClick(dlg.MessageMemo(), Qt::Key_C, Qt::ControlModifier);
    // Ctrl+C on the memo copies the message with its added period, then CRLF and the details.
    EXPECT_EQ(Clipboard().AsText(), "Слово.\r\nX");

    TMsgDlg plain(mtInformation, QStringLiteral("  Только сообщение  "), QString(), {B::mbOK});
    plain.show();
    QTest::keyClick(&plain, Qt::Key_C, Qt::ControlModifier);
    // Surrounding spaces are trimmed before the period is added; with no details, nothing follows
    // it.
    EXPECT_EQ(Clipboard().AsText(), "Только сообщение.");
}

TEST(MsgDlg, ShowExceptionTakesTheTextsOfEachKind)
{
    struct Case {
        std::function<void()> Raise;
        QString Copied;
    };
    // Each way of raising is paired with the clipboard text CopyInfo should give: the message, a
    // period when missing, then CRLF and the details if any, with every newline turned into CRLF.
    const Case cases[] = {
        // An ENError whose message piece is empty shows its whole source text.
        {[] { throw ENError(QStringLiteral("<ALTERMSG>подробности"), -1); },
         QStringLiteral("<ALTERMSG>подробности.\r\nподробности")},
        {[] { throw Exception(QStringLiteral("a\nb")); }, QStringLiteral("a\r\nb.")},
        {[] { throw ENError(QStringLiteral("Нет связи\nс сервером"), QStringLiteral("строка 1\nстрока 2")); },
         QStringLiteral("Нет связи\r\nс сервером.\r\nстрока 1\r\nстрока 2")},
        // A component error reported as error XML.
        {[] {
             throw EOleError(QStringLiteral("<ERROR><MESSAGE><![CDATA[Сбой сервиса]]></MESSAGE>"
                                            "<ALTERMSG><![CDATA[стек вызовов]]></ALTERMSG></ERROR>"));
         },
         QStringLiteral("Сбой сервиса.\r\nстек вызовов")},
        {[] { throw EOleError(QStringLiteral("not xml")); }, QStringLiteral("not xml.")},
    };
    for (const Case& c : cases) {
        // Cleared first, so a dialog that copied nothing leaves an empty clipboard rather than the
        // previous case's text.
        Clipboard().Clear();
        bool shown = false;
        WhenModalShows<TMsgDlg>([&](TMsgDlg& dlg) {
            shown = true;
            EXPECT_TRUE(dlg.OkButton()->isVisible());
            // CopyInfo puts the same text on the clipboard as Ctrl+C; OK then ends the modal call
            // so ShowException returns.
            dlg.CopyInfo();
            dlg.OkButton()->click();
        });
        // ShowException is reached only through this catch, so shown stays false for a throw that
        // is not a std::exception.
        try {
            c.Raise();
        } catch (const std::exception& e) {
            TMsgDlg::ShowException(nullptr, e);
        }
        EXPECT_TRUE(shown);
        EXPECT_EQ(Clipboard().AsText(), c.Copied);
    }
}

TEST(QtDialogs, FromAnotherThreadTheDialogsShowOnTheMainThread)
{
    // Records the thread the callback runs on, which is the thread showing the modal dialog.
    std::thread::id shownOn;
    WhenModalShows<TMsgDlg>([&](TMsgDlg& dlg) {
        shownOn = std::this_thread::get_id();
        for (QPushButton* button : dlg.Buttons())
            if (button->text() == QStringLiteral("Нет"))
                button->click();
    });
    int answer = 0;
    // The worker waits inside ShowMsgDlg while the main thread pumps events below; answering Нет
    // gives mrCancel.
    std::thread worker([&] { answer = TQtDialogs().ShowMsgDlg(mtConfirmation, QStringLiteral("?"), QString(), {B::mbYes, B::mbNo}); });
    // Waits up to 20 ms at a time for events until answer, which starts at 0, is set to a non-zero
    // result.
    while (answer == 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // The worker is joined before the checks, so answer holds its final value.
    worker.join();
    EXPECT_EQ(answer, mrCancel);
    EXPECT_EQ(shownOn, std::this_thread::get_id());

    // The error dialog goes through ShowErrorDlg the same way, and its yes-to-all button gives
    // mrYesToAll.
    WhenModalShows<TNErrorDlg>([](TNErrorDlg& dlg) { dlg.YesToAllButton()->click(); });
    EXPECT_EQ(TQtDialogs().ShowErrorDlg({QString(), QStringLiteral("m"), QString(), true, true}), mrYesToAll);
}

} // namespace
