/*
 * Tests how message box flags map to buttons and a default answer, how ShowMessageBox routes boxes
 * to the installed front end with the application title as caption, and how TConsoleMessageBox
 * answers without a display. RecordingMessageBox replaces the front end for its lifetime, records
 * each box and returns queued answers. The console box prints the caption, text and buttons to a
 * FILE*, picks the default button and logs that answer, which is why its test uses LogFixture.
 */
#include "common/AppGlobals.h"
#include "common/ConsoleMessageBox.h"
#include "common/Log.h"
#include "common/MessageBox.h"
#include "support/TemporaryOutput.h"
#include "support/LogFixture.h"
#include "support/QtPrinters.h"
#include "support/RecordingMessageBox.h"

#include <gtest/gtest.h>

#include <cstdio>

struct ButtonsCase {
    int Flags;
    QList<int> Buttons;
    int Default;
};

class MessageBoxButtonsCases : public testing::TestWithParam<ButtonsCase> {};

TEST_P(MessageBoxButtonsCases, FlagsGiveButtonsAndDefault)
{
    EXPECT_EQ(MessageBoxButtons(GetParam().Flags), GetParam().Buttons);
    EXPECT_EQ(MessageBoxDefaultAnswer(GetParam().Flags), GetParam().Default);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageBoxButtonsCases,
                         testing::Values(ButtonsCase{16, {idOk}, idOk}, ButtonsCase{64, {idOk}, idOk},
                                         ButtonsCase{36, {idYes, idNo}, idYes},
                                         ButtonsCase{36 | mbDefButton2, {idYes, idNo}, idNo},
                                         ButtonsCase{mbYesNoCancel | mbDefButton3, {idYes, idNo, idCancel}, idCancel},
                                         // A default that names an absent button falls back to the first.
                                         ButtonsCase{mbOkCancel | mbDefButton3, {idOk, idCancel}, idOk},
                                         ButtonsCase{mbAbortRetryIgnore, {idAbort, idRetry, idIgnore}, idAbort},
                                         ButtonsCase{0xE, {idOk}, idOk}));

class MessageBoxRouting : public testing::Test {
protected:
    // AppName is global, so the fixture saves it and TearDown restores it and clears the title,
    // keeping later tests unaffected.
    void SetUp() override { FOldAppName = AppName; }
    void TearDown() override
    {
        AppName = FOldAppName;
        SetApplicationTitle(QString());
    }
    QString FOldAppName;
};

TEST_F(MessageBoxRouting, CaptionIsTheApplicationTitleAndAnswersComeBack)
{
    RecordingMessageBox boxes;
    // Only one answer is queued, and the second box comes back with idOk.
    boxes.Answer({idNo});
    AppName = QStringLiteral("ClientUpdater");
    EXPECT_EQ(ShowMessageBox(QStringLiteral("Продолжить?"), 36), idNo);
    // Once a title is set, it replaces AppName as the caption.
    SetApplicationTitle(QStringLiteral("ClientUpdater 2.4.0.1"));
    EXPECT_EQ(ShowMessageBox(QStringLiteral("Готово"), 64), idOk);

    QList<RecordingMessageBox::Box> shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].Caption, "ClientUpdater");
    EXPECT_EQ(shown[0].Text, "Продолжить?");
    EXPECT_EQ(shown[0].Flags, 36);
    EXPECT_EQ(shown[1].Caption, "ClientUpdater 2.4.0.1");
    EXPECT_EQ(shown[1].Flags, 64);
}

TEST_F(MessageBoxRouting, RecorderRestoresThePreviousFrontEnd)
{
    auto before = MessageBoxFrontEnd();
    {
        RecordingMessageBox boxes;
        // Constructing the recorder installs it, and its destructor puts back the front end it
        // replaced.
        EXPECT_NE(MessageBoxFrontEnd(), before);
    }
    EXPECT_EQ(MessageBoxFrontEnd(), before);
}

using ConsoleMessageBox = LogFixture;

TEST_F(ConsoleMessageBox, WritesTheBoxAnswersTheDefaultAndLogsIt)
{
    TemporaryOutput out;
    ASSERT_NE(out.File(), nullptr);
    TConsoleMessageBox console(out.File());
    EXPECT_EQ(console.Show(QStringLiteral("ClientUpdater"), QStringLiteral("Обновить?"), 36), idYes);
    EXPECT_EQ(console.Show(QStringLiteral("ClientUpdater"), QStringLiteral("Повторить?"), 36 | mbDefButton2), idNo);
    EXPECT_EQ(console.Show(QStringLiteral("ClientUpdater"), QStringLiteral("Ошибка"), 16), idOk);

    // The default button is bracketed and the answer follows "->", so each box ends in one line
    // naming what was chosen.
    EXPECT_EQ(out.Text(),
              "== ClientUpdater ==\nОбновить?\n[Да] Нет -> Да\n"
              "== ClientUpdater ==\nПовторить?\nДа [Нет] -> Нет\n"
              "== ClientUpdater ==\nОшибка\n[OK] -> OK\n");

    QString log = QString::fromUtf8(LogBytes());
    EXPECT_TRUE(log.contains("Message box answered \"Yes\" without a display: Обновить?\r\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("Message box answered \"No\" without a display: Повторить?\r\n"));
    EXPECT_TRUE(log.contains("Message box answered \"OK\" without a display: Ошибка\r\n"));

    // A report just logged is shown, and its answer logged, without a second copy of it.
    const QString report = QStringLiteral("Ошибка в процессе обновления. \n\rТекст ошибки: диск полон");
    WriteLog(report);
    console.Show(QStringLiteral("ClientUpdater"), report, 16);
    log = QString::fromUtf8(LogBytes());
    EXPECT_EQ(log.count(QStringLiteral("диск полон")), 1) << log.toStdString();
    // When the text matches what was just logged, the answer line drops the ": text" part.
    EXPECT_TRUE(log.endsWith("Message box answered \"OK\" without a display\r\n")) << log.toStdString();
}
