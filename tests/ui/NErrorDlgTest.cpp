/*
 * Drives the error dialog through Init or the blocking ShowDlg entry and checks what the user
 * sees: title text, icon name, list lines marked as errors or warnings, visible buttons with the
 * default one starred, and the detail tabs. Helpers in the anonymous namespace turn dialog state
 * into string lists, so each test compares whole lists. ShowDlg runs a modal loop until answered,
 * so modal tests register a WhenModalShows callback first; the callback inspects the dialog and
 * then presses a button or key. Several states are also saved as screenshots.
 */
#include "common/AppGlobals.h"
#include "common/ENError.h"
#include "support/ModalDriver.h"
#include "support/ScopedEnv.h"
#include "support/Screenshot.h"
#include "ui/Clipboard.h"
#include "ui/NErrorDlg.h"

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Server reply with a top message, an ERROR-LIST of three items and an ignore list. The tests
// expect the long first item to wrap, the item with flags="1" to show as a warning line, and the
// empty ITEM to still give an error line with no text.
const QString ThreeErrors = QStringLiteral(
    "<ERROR code=\"50001\"><MESSAGE><![CDATA[Сумма платежа превышает лимит]]></MESSAGE>"
    "<ERROR-LIST>"
    "<ITEM><MESSAGE><![CDATA[Сумма платежа 1 250 000,00 превышает лимит счёта 40702810000000001234 "
    "на 250 000,00; платёж не может быть проведён без подтверждения]]></MESSAGE></ITEM>"
    "<ITEM flags=\"1\"><MESSAGE><![CDATA[Дата валютирования приходится на выходной день]]></MESSAGE></ITEM>"
    "<ITEM/>"
    "</ERROR-LIST>"
    "<IGNORE_PARAMS><IGNORE_PARAMS CODE=\"50001\" PARAM=\"40702810000000001234\"/></IGNORE_PARAMS></ERROR>");

// Lists visible button texts in a fixed order (details, yes, yes to all, cancel) and appends * to
// the default one. isVisibleTo works before the dialog is shown, so a non-ignorable error gives
// {"<<", "OK*"} right after Init.
QStringList VisibleButtons(const TNErrorDlg& ADlg)
{
    QStringList texts;
    for (QPushButton* b : {ADlg.DetailsButton(), ADlg.YesButton(), ADlg.YesToAllButton(), ADlg.CancelButton()})
        if (b->isVisibleTo(&ADlg))
            texts << b->text() + (b->isDefault() ? QStringLiteral("*") : QString());
    return texts;
}

// Gives an empty list while the tab bar itself is hidden, which is the collapsed state. Otherwise
// it lists only tabs passing isTabVisible, so a page hidden for non-developers drops out.
QStringList VisibleTabs(const TNErrorDlg& ADlg)
{
    QStringList tabs;
    if (!ADlg.Pages()->tabBar()->isVisibleTo(&ADlg))
        return tabs;
    for (int i = 0; i < ADlg.Pages()->count(); ++i)
        if (ADlg.Pages()->isTabVisible(i))
            tabs << ADlg.Pages()->tabText(i);
    return tabs;
}

// "E" for an error line, "W" for a warning line, each with its text.
QStringList Lines(const TNErrorDlg& ADlg)
{
    QStringList lines;
    for (int i = 0; i < ADlg.Tree()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ADlg.Tree()->topLevelItem(i);
        // Bit 0 of the item's UserRole+1 data marks a warning; other bits play no part here.
        const bool warning = item->data(0, Qt::UserRole + 1).toInt() & 1;
        // Renders the icon at 24 pixels and samples one pixel. A green channel above 150 is taken
        // as the yellow warning icon, anything lower as red.
        const QColor body = item->icon(0).pixmap(24).toImage().pixelColor(6, 20);
        EXPECT_EQ(body.green() > 150, warning) << "yellow for warnings, red for errors";
        lines << QStringLiteral("%1 %2").arg(warning ? "W" : "E", item->text(0));
    }
    return lines;
}

} // namespace

// No reply and no ignoring: one error line, only details and OK, and no tabs until the details
// open.
TEST(NErrorDlg, NotIgnorableWithoutReplyShowsOneErrorLineAndOk)
{
    // The dialog's window title is expected to equal this application title.
    SetApplicationTitle(QStringLiteral("ClientUpdater"));
    TNErrorDlg dlg;
    dlg.Init(QString(), QStringLiteral("Нет прав на операцию"), QStringLiteral("Роль: оператор"), false, true);
    dlg.show();
    QApplication::processEvents();
    EXPECT_EQ(dlg.windowTitle(), "ClientUpdater");
    EXPECT_EQ(dlg.TitleLabel()->text(), "Ошибки при выполнении операции.");
    EXPECT_EQ(dlg.Icon()->objectName(), "error");
    EXPECT_EQ(Lines(dlg), QStringList{"E Нет прав на операцию"});
    EXPECT_EQ(VisibleButtons(dlg), (QStringList{"<<", "OK*"}));
    EXPECT_EQ(VisibleTabs(dlg), QStringList());
    SaveScreenshot(dlg, QStringLiteral("errordlg_not_ignorable"));
    // "<<" expands the dialog: the tabs appear, the details page becomes current and the button
    // turns into ">>".
    dlg.DetailsButton()->click();
    EXPECT_EQ(VisibleTabs(dlg), (QStringList{"Ошибка", "Подробно"}));
    EXPECT_EQ(dlg.Pages()->currentWidget(), dlg.AltMsgMemo()->parentWidget());
    EXPECT_EQ(dlg.DetailsButton()->text(), ">>");
}

TEST(NErrorDlg, IgnorableAsksWithQuestionIconAndOffersAllOnlyWithParameters)
{
    // The fifth Init argument only decides whether "Да для всех" is shown. The title, question
    // icon, warning line and default Да are the same in both passes.
    for (bool all : {false, true}) {
        TNErrorDlg dlg;
        dlg.Init(QString(), QStringLiteral("Остаток станет отрицательным"), QString(), true, all);
        EXPECT_EQ(dlg.TitleLabel()->text(), "Ошибки при выполнении операции. Игнорировать?");
        EXPECT_EQ(dlg.Icon()->objectName(), "question");
        EXPECT_EQ(Lines(dlg), QStringList{"W Остаток станет отрицательным"});
        EXPECT_EQ(VisibleButtons(dlg), all ? (QStringList{"<<", "Да*", "Да для всех", "Нет"}) : (QStringList{"<<", "Да*", "Нет"}));
    }
    // An ENError without an ignore list hides "Да для всех".
    int answer = 0;
    // Registered before ShowDlg, which blocks. Return presses the default Да, so ShowDlg returns
    // mrYes.
    WhenModalShows<TNErrorDlg>([&](TNErrorDlg& dlg) {
        EXPECT_FALSE(dlg.YesToAllButton()->isVisible());
        EXPECT_TRUE(dlg.YesButton()->isVisible());
        QTest::keyClick(&dlg, Qt::Key_Return);
    });
    answer = TNErrorDlg::ShowDlg(ENError(QStringLiteral("Остаток"), -1), true);
    EXPECT_EQ(answer, mrYes);
}

TEST(NErrorDlg, ErrorListLinesWithIconsCollapsedAndExpanded)
{
    // Developer mode lasts for this scope, so the server reply tab is among the tabs after Expand.
    ScopedEnv developer("developer", "1");
    TNErrorDlg dlg;
    // Only Msg of the parsed error is passed as the message. The expected lines come from the
    // reply's ERROR-LIST items, not from this top message.
    const ENError error = ENError::CreateFromServerResult(ThreeErrors);
    dlg.Init(ThreeErrors, error.Msg(), QStringLiteral("Проверка лимитов: модуль LIMITS, правило 17"), true, true);
    dlg.show();
    QApplication::processEvents();
    EXPECT_EQ(Lines(dlg), (QStringList{"E Сумма платежа 1 250 000,00 превышает лимит счёта 40702810000000001234 на 250 000,00; "
                                       "платёж не может быть проведён без подтверждения",
                                       "W Дата валютирования приходится на выходной день", "E "}));
    // The long line wraps: it is taller than the one-line ones.
    const int first = dlg.Tree()->visualItemRect(dlg.Tree()->topLevelItem(0)).height();
    const int second = dlg.Tree()->visualItemRect(dlg.Tree()->topLevelItem(1)).height();
    // The one-line warning row must be at least the 24-pixel icon plus 6 tall. The first row must
    // be taller still because its text wraps.
    EXPECT_GE(second, 24 + 6);
    EXPECT_GT(first, second);
    // Every line is on the page: the form fitted itself to the tree.
    const QRect last = dlg.Tree()->visualItemRect(dlg.Tree()->topLevelItem(2));
    // The last row's bottom lies inside the viewport, so the collapsed form shows every line
    // without scrolling.
    EXPECT_LE(last.bottom(), dlg.Tree()->viewport()->height());
    SaveScreenshot(dlg, QStringLiteral("errordlg_ignorable_list_collapsed"));

    dlg.Expand();
    QApplication::processEvents();
    EXPECT_EQ(VisibleTabs(dlg), (QStringList{"Ошибка", "Подробно", "Ответ сервера"}));
    // After Expand the details page is current, not the first tab.
    EXPECT_EQ(dlg.Pages()->currentWidget(), dlg.AltMsgMemo()->parentWidget());
    EXPECT_TRUE(dlg.ResponseMemo()->toPlainText().startsWith("<ERROR code=\"50001\">"));
    SaveScreenshot(dlg, QStringLiteral("errordlg_ignorable_list_expanded"));
    // Index 0 is the error list and 2 the server reply; each is saved as its own screenshot.
    dlg.Pages()->setCurrentIndex(0);
    SaveScreenshot(dlg, QStringLiteral("errordlg_ignorable_list_expanded_errors"));
    dlg.Pages()->setCurrentIndex(2);
    SaveScreenshot(dlg, QStringLiteral("errordlg_ignorable_list_expanded_response"));
}

TEST(NErrorDlg, ReplyThatIsNotXmlShownUnchangedToDevelopersOnly)
{
    // Runs once in developer mode and once without. ResponseMemo holds the raw reply both times,
    // but its tab shows only in developer mode. The details are empty, so "Подробно" is absent in
    // both passes.
    for (const char* mode : {"1", "0"}) {
        ScopedEnv developer("developer", mode);
        TNErrorDlg dlg;
        // A reply that is not XML gives no item list, so the single line comes from the message
        // argument.
        dlg.Init(QStringLiteral("QEB-0042 Сервер перегружен"), QStringLiteral("Сервер перегружен"), QString(), false, false);
        EXPECT_EQ(Lines(dlg), QStringList{"E Сервер перегружен"});
        EXPECT_EQ(dlg.ResponseMemo()->toPlainText(), "QEB-0042 Сервер перегружен");
        dlg.Expand();
        EXPECT_EQ(VisibleTabs(dlg), QString(mode) == "1" ? (QStringList{"Ошибка", "Ответ сервера"}) : QStringList{"Ошибка"});
    }
}

TEST(NErrorDlg, CopyJoinsLinesWithTwoCarriageReturns)
{
    // Items here are tagged I, and the middle one is empty. The copied text has no empty part for
    // it.
    const QString reply = QStringLiteral("<ERROR><ERROR-LIST><I><MESSAGE><![CDATA[A]]></MESSAGE></I><I/>"
                                         "<I><MESSAGE><![CDATA[B]]></MESSAGE></I></ERROR-LIST></ERROR>");
    TNErrorDlg dlg;
    dlg.Init(reply, QStringLiteral("A"), QStringLiteral("X"), false, false);
    dlg.show();
    Clipboard().Clear();
    dlg.Tree()->setFocus();
    // Ctrl+C on the focused tree copies the lines and then the details. Each part is joined to the
    // next by two carriage returns.
    QTest::keyClick(dlg.Tree(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard().AsText(), "A\r\rB\r\rX");
    EXPECT_EQ(dlg.CopyAction()->text(), "Копировать в буфер обмена");
    EXPECT_TRUE(dlg.Tree()->actions().contains(dlg.CopyAction())) << "offered in the list's context menu";

    // Ctrl+A in a details text selects all of it.
    dlg.Expand();
    // Expand comes first so the details memo is shown and can take focus.
    dlg.AltMsgMemo()->setFocus();
    QTest::keyClick(dlg.AltMsgMemo(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(dlg.AltMsgMemo()->textCursor().selectedText(), "X");
}

TEST(NErrorDlg, EachStateKeepsItsHeight)
{
    TNErrorDlg dlg;
    dlg.Init(QString(), QStringLiteral("Ошибка"), QStringLiteral("Подробности"), false, false);
    dlg.show();
    QApplication::processEvents();
    const int collapsed = dlg.height();
    dlg.Expand();
    // The first expand uses a third of the primary screen's height. Collapse then restores the
    // height measured at first show, and the next Expand brings back the 420 the user set.
    EXPECT_EQ(dlg.height(), QGuiApplication::primaryScreen()->geometry().height() / 3);
    dlg.resize(dlg.width(), 420);
    dlg.Collapse();
    EXPECT_EQ(dlg.height(), collapsed);
    dlg.Expand();
    EXPECT_EQ(dlg.height(), 420);
    // Whatever the state, the window keeps a minimum of 400 by 240.
    EXPECT_GE(dlg.minimumHeight(), 240);
    EXPECT_GE(dlg.minimumWidth(), 400);
}

TEST(NErrorDlg, AnswersOfButtonsAndKeys)
{
    struct Case {
        bool CanIgnore;
        const char* Press;
        int Result;
    };
    // Escape, window close and OK all give mrCancel. Enter gives mrYes only when ignoring is
    // offered, since Да is then the default; otherwise OK is the default and Enter gives mrCancel.
    const Case cases[] = {{true, "Да", mrYes},          {true, "Да для всех", mrYesToAll}, {true, "Нет", mrCancel},
                          {true, "Escape", mrCancel},   {true, "Enter", mrYes},           {false, "OK", mrCancel},
                          {false, "Enter", mrCancel},   {true, "Close", mrCancel}};
    for (const Case& c : cases) {
        WhenModalShows<TNErrorDlg>([&](TNErrorDlg& dlg) {
            const QString press = QString::fromUtf8(c.Press);
            if (press == "Escape")
                QTest::keyClick(&dlg, Qt::Key_Escape);
            else if (press == "Enter")
                QTest::keyClick(&dlg, Qt::Key_Return);
            else if (press == "Close")
                dlg.close();
            else
                for (QPushButton* b : {dlg.YesButton(), dlg.YesToAllButton(), dlg.CancelButton()})
                    if (b->text() == press)
                        b->click();
        });
        // Each pass opens a new modal dialog. The callback registered just above handles it once
        // it shows.
        EXPECT_EQ(TNErrorDlg::ShowDlg(TErrorDlgRequest{ThreeErrors, QStringLiteral("m"), QString(), c.CanIgnore, true}), c.Result)
            << c.Press;
    }
}

// A user tabs to a button and presses Enter: the focused button answers, not the default one.
TEST(NErrorDlg, EnterAnswersTheFocusedButton)
{
    struct Case {
        bool CanIgnore;
        const char* Focus;
        int Result;
    };
    const Case cases[] = {{true, "Да", mrYes}, {true, "Да для всех", mrYesToAll}, {true, "Нет", mrCancel}, {false, "OK", mrCancel}};
    for (const Case& c : cases) {
        bool opensOnDefault = false;
        WhenModalShows<TNErrorDlg>([&](TNErrorDlg& dlg) {
            dlg.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
            // Records whether focus starts on the default button: Да when ignoring is offered,
            // otherwise OK.
            opensOnDefault = QApplication::focusWidget() == (c.CanIgnore ? dlg.YesButton() : dlg.CancelButton());
            QPushButton* target = nullptr;
            for (QPushButton* b : {dlg.YesButton(), dlg.YesToAllButton(), dlg.CancelButton()})
                if (b->text() == QString::fromUtf8(c.Focus))
                    target = b;
            EXPECT_TRUE(TabTo(dlg, target)) << c.Focus;
            // Return goes to the focused widget rather than the dialog, so the focused button's
            // own answer is what gets checked.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        EXPECT_EQ(TNErrorDlg::ShowDlg(TErrorDlgRequest{ThreeErrors, QStringLiteral("m"), QString(), c.CanIgnore, true}), c.Result)
            << c.Focus;
        EXPECT_TRUE(opensOnDefault) << c.Focus;
    }

    // Enter on "<<" unfolds the details and leaves the question open.
    bool expanded = false;
    WhenModalShows<TNErrorDlg>([&](TNErrorDlg& dlg) {
        EXPECT_TRUE(TabTo(dlg, dlg.DetailsButton()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Read inside the modal loop, after Enter on "<<" and before Escape closes the dialog with
        // mrCancel.
        expanded = dlg.IsExpanded() && dlg.isVisible();
        QTest::keyClick(&dlg, Qt::Key_Escape);
    });
    EXPECT_EQ(TNErrorDlg::ShowDlg(TErrorDlgRequest{ThreeErrors, QStringLiteral("m"), QString(), true, true}), mrCancel);
    EXPECT_TRUE(expanded);
}
