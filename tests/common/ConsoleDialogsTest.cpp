/*
 * Checks the console versions of dialogs and message boxes, which write a dialog to a FILE stream
 * and answer at once instead of waiting for a user. Each dialog is printed as a title line between
 * == marks, then the text, then a button row. In that row the chosen button is in brackets,
 * followed by -> and the answer. The tests compare the whole written text, and the log fixture
 * captures the log so that unattended answers can be checked. The pure text helpers for the
 * message sentence and the error list are tested directly.
 */
#include "common/AppGlobals.h"
#include "common/ConsoleDialogs.h"
#include "common/ConsoleMessageBox.h"
#include "common/MsgDlgTexts.h"
#include "support/TemporaryOutput.h"
#include "support/LogFixture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using B = TMsgDlgBtn;

// Sets the application title before each test, because the dialogs print it as their header, and
// clears it afterwards so no later test prints a leftover title. The log fixture is set up first
// and torn down last, around that title.
class ConsoleDialogs : public LogFixture {
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        SetApplicationTitle(QStringLiteral("ClientUpdater"));
    }
    void TearDown() override
    {
        SetApplicationTitle(QString());
        LogFixture::TearDown();
    }
};

} // namespace

TEST_F(ConsoleDialogs, MessageDialogPrintsTextsAndAnswersItsDefault)
{
    TemporaryOutput out;
    ASSERT_NE(out.File(), nullptr);
    TConsoleDialogs console(out.File());
    // Each dialog answers with its type's default. The warning answers its only button, OK. The
    // Yes/No confirmation answers Yes. An error with no buttons still gets OK. The custom
    // Retry/Abort pair answers Abort, which is printed first and in brackets.
    EXPECT_EQ(console.ShowMsgDlg(mtWarning, QStringLiteral("Сервер предупреждает"), QString(), {B::mbOK}), mrOk);
    EXPECT_EQ(console.ShowMsgDlg(mtConfirmation, QStringLiteral("Продолжить?"), QString(), {B::mbYes, B::mbNo}), mrYes);
    EXPECT_EQ(console.ShowMsgDlg(mtError, QStringLiteral("Сбой\r\nвторая строка"), QStringLiteral("a\r\nb"), {}), mrOk);
    EXPECT_EQ(console.ShowMsgDlg(mtCustom, QStringLiteral("Прервать?"), QString(), {B::mbRetry, B::mbAbort}), mrAbort);
    // The type label is printed in brackets before the text, except for mtCustom. A full stop is
    // added to a sentence that has none, CR LF in both the message and the details becomes a
    // newline, and the details follow a Подробно: line.
    EXPECT_EQ(out.Text(),
              "== ClientUpdater ==\n[Предупреждение] Сервер предупреждает.\n[ОK] -> ОK\n"
              "== ClientUpdater ==\n[Подтверждение] Продолжить?\n[Да] Нет -> Да\n"
              "== ClientUpdater ==\n[Ошибка] Сбой\nвторая строка.\nПодробно:\na\nb\n[ОK] -> ОK\n"
              "== ClientUpdater ==\nПрервать?\n[Отмена] Повторить -> Отмена\n");
    // A confirmation answered without a display is logged with its answer and message, so an
    // unattended Yes can be traced afterwards.
    EXPECT_TRUE(QString::fromUtf8(LogBytes()).contains("Message dialog answered \"Yes\" without a display: Продолжить?"));
}

TEST_F(ConsoleDialogs, ControlCharactersOfAMessageAreShownNotSent)
{
    TemporaryOutput out;
    ASSERT_NE(out.File(), nullptr);
    TConsoleDialogs console(out.File());
    // Escape and bell characters are written as \x text in the dialog message, the box title and
    // the box text, so none reaches the terminal as a control code. CR LF is still turned into a
    // line break.
    console.ShowMsgDlg(mtError, QStringLiteral("Файл \x1b]0;owned\x07\x1b[2J.dll\r\nне найден"), QString(), {});
    TConsoleMessageBox box(out.File());
    // The literal is split after \x9b so that 31m is not read as more hex digits of the same
    // escape; \x9b is then escaped on output like the others.
    box.Show(QStringLiteral("Заголовок\x1b[2J"), QStringLiteral("Текст\x9b" "31m"), mbOk);
    EXPECT_EQ(out.Text(),
              "== ClientUpdater ==\n[Ошибка] Файл \\x1b]0;owned\\x07\\x1b[2J.dll\nне найден.\n[ОK] -> ОK\n"
              "== Заголовок\\x1b[2J ==\nТекст\\x9b31m\n[OK] -> OK\n");
}

TEST_F(ConsoleDialogs, ErrorDialogPrintsTheListAndNeverIgnores)
{
    TemporaryOutput out;
    ASSERT_NE(out.File(), nullptr);
    TConsoleDialogs console(out.File());
    const QString reply = QStringLiteral(
        "<ERROR code=\"5\"><ERROR-LIST><I><MESSAGE><![CDATA[Лимит превышен]]></MESSAGE></I>"
        "<I flags=\"1\"><MESSAGE><![CDATA[Выходной день]]></MESSAGE></I></ERROR-LIST></ERROR>");
    // With an XML reply the printed list comes from the reply's items: an item without flags is an
    // error, one with flags="1" a warning. Both calls answer mrCancel. With both boolean fields
    // true, the row offers Да and Да для всех, defaults to Нет, and the title adds Игнорировать?.
    // With both false only OK is shown, yet the answer is still cancel, so an unattended run never
    // ignores an error.
    EXPECT_EQ(console.ShowErrorDlg({reply, QStringLiteral("Лимит превышен"), QStringLiteral("правило 17"), true, true}), mrCancel);
    EXPECT_EQ(console.ShowErrorDlg({QString(), QStringLiteral("Нет прав"), QString(), false, false}), mrCancel);
    EXPECT_EQ(out.Text(),
              "== ClientUpdater ==\nОшибки при выполнении операции. Игнорировать?\n"
              "ошибка: Лимит превышен\nпредупреждение: Выходной день\nПодробно:\nправило 17\n"
              "Да, Да для всех, [Нет] -> Нет\n"
              "== ClientUpdater ==\nОшибки при выполнении операции.\nошибка: Нет прав\n[OK] -> OK\n");
    // The log records the refusal together with the message of the error whose list was shown.
    EXPECT_TRUE(QString::fromUtf8(LogBytes()).contains("Error dialog answered \"no\" (not ignored) without a display: Лимит превышен"));
}

TEST_F(ConsoleDialogs, MessageBoxSaysNoWhereYesWouldRepeatARequest)
{
    TemporaryOutput out;
    ASSERT_NE(out.File(), nullptr);
    TConsoleMessageBox console(out.File());
    // With mbUnattendedNo, a Yes/No box answers No and a Retry/Cancel box answers Cancel, so a
    // request is never repeated unattended. The icon and modality flags do not change the answer,
    // and an OK-only box still answers OK.
    EXPECT_EQ(console.Show(QStringLiteral("c"), QStringLiteral("Повторить?"), mbYesNo | mbIconError | mbTaskModal | mbUnattendedNo), idNo);
    EXPECT_EQ(console.Show(QStringLiteral("c"), QStringLiteral("Повторить?"), mbRetryCancel | mbUnattendedNo), idCancel);
    EXPECT_EQ(console.Show(QStringLiteral("c"), QStringLiteral("Готово"), mbOk | mbUnattendedNo), idOk);
    EXPECT_TRUE(out.Text().startsWith("== c ==\nПовторить?\nДа [Нет] -> Нет\n"));
}

TEST(MsgDlgTexts, MessageEndsInAFullStopOnce)
{
    struct Case {
        TMsgDlgType Type;
        QString Msg;
        QString Shown;
    };
    // Leading and trailing spaces are trimmed. A full stop is added only when the text does not
    // already end in ., ? or !. A blank text becomes empty, while an empty error message is
    // replaced by the type's own label, Ошибка.
    const Case cases[] = {{mtInformation, QStringLiteral("Готово"), QStringLiteral("Готово.")},
                          {mtInformation, QStringLiteral(" Готово?  "), QStringLiteral("Готово?")},
                          {mtWarning, QStringLiteral("Внимание!"), QStringLiteral("Внимание!")},
                          {mtWarning, QStringLiteral("Конец."), QStringLiteral("Конец.")},
                          {mtWarning, QStringLiteral("  "), QString()},
                          {mtError, QString(), QStringLiteral("Ошибка.")}};
    for (const Case& c : cases)
        EXPECT_EQ(MsgDlgMessageText(c.Type, c.Msg), c.Shown) << c.Msg.toStdString();
}

TEST(MsgDlgTexts, ErrorListFlagsAndMessages)
{
    // The list element is found whatever its case, and each element child of it gives one line.
    // The XML comment is not counted, so the three lines come from A, B and C.
    const TErrorDlgContent content = ErrorDlgContent(
        QStringLiteral("<R><error-list><A flags=\"3\"><MESSAGE><![CDATA[one]]></MESSAGE></A><!-- c --><B flags=\"x\"/>"
                       "<C><MESSAGE>plain text only</MESSAGE></C></error-list></R>"),
        QStringLiteral("m"), false);
    ASSERT_EQ(content.Lines.size(), 3);
    EXPECT_EQ(content.Lines[0].Msg, "one");
    // flags="3" counts as a warning, as flags="1" does in the dialog test.
    EXPECT_TRUE(content.Lines[0].IsWarning());
    EXPECT_FALSE(content.Lines[1].IsWarning()) << "flags that are no number";
    EXPECT_EQ(content.Lines[2].Msg, "") << "only CDATA counts";
    // XML without a list: the message alone, flagged as the error's own kind.
    const TErrorDlgContent own = ErrorDlgContent(QStringLiteral("<ERROR/>"), QStringLiteral("m"), true);
    ASSERT_EQ(own.Lines.size(), 1);
    EXPECT_TRUE(own.Lines[0].IsWarning());
    // The reply is kept unchanged as the response text.
    EXPECT_EQ(own.ResponseText, "<ERROR/>");
    // Messages are joined by two CRs and the last argument is appended the same way. The empty
    // message adds no separator, so A, empty, B and X give A\r\rB\r\rX.
    EXPECT_EQ(ErrorDlgCopyText({{"A", 0}, {"", 0}, {"B", 1}}, QStringLiteral("X")), "A\r\rB\r\rX");
}
