/*
 * Checks the console progress bar that writes to a FILE stream. It writes the caption on its own
 * line, then one bar line from Show and one from each status, each built by FormatLine from the
 * position, the maximum and the text. SetStatus moves the position by one step. SetStepProgress
 * moves only the drawn bar by a share of the current step, and writes a line only when the whole
 * percent changes. Text from outside is escaped, so each status stays on one line.
 */
#include "common/ConsoleProgress.h"

#include "support/QtPrinters.h"
#include "support/TemporaryOutput.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(ConsoleProgress, WritesTheCaptionThenOneBarLinePerStepIntoAFile)
{
    TemporaryOutput out;
    ASSERT_NE(out.File(), nullptr);
    {
        TConsoleProgress progress(out.File());
        progress.SetCaption("Обновление файлов программы");
        progress.SetStatusText("Процесс обновления..");
        progress.SetMax(4);
        progress.Show();
        progress.SetStatus("Копируется файл: a.ocx");
        progress.SetStatus("Удаляется файл: b.bpl");
        // Show does not count as a step: two statuses after it leave the position at 2 of 4.
        EXPECT_EQ(progress.Position(), 2);
        EXPECT_EQ(progress.StatusText(), "Удаляется файл: b.bpl");
    }
    // Lines are split on LF with empty parts dropped, so a final newline does not change the
    // count.
    QStringList lines = out.Text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "Обновление файлов программы");
    EXPECT_EQ(lines[1], TConsoleProgress::FormatLine(0, 4, "Процесс обновления.."));
    EXPECT_EQ(lines[2], TConsoleProgress::FormatLine(1, 4, "Копируется файл: a.ocx"));
    EXPECT_EQ(lines[3], TConsoleProgress::FormatLine(2, 4, "Удаляется файл: b.bpl"));
}

// A file name from the server once retitled and cleared the terminal through the status line.
TEST(ConsoleProgress, StatusFromOutsideStaysOneVisibleLine)
{
    TemporaryOutput out;
    ASSERT_NE(out.File(), nullptr);
    {
        TConsoleProgress progress(out.File());
        progress.SetCaption("Обновление\x1b[2J");
        progress.SetMax(2);
        progress.Show();
        progress.SetStatus("Копируется файл: \x1b]0;owned\x07" "a\nb.ocx");
    }
    const QString text = out.Text();
    // No escape or bell character survives: in both the caption and the status they are written as
    // \x text, and the LF inside the file name becomes \n. That keeps the status on one line after
    // the caption and the Show line.
    EXPECT_FALSE(text.contains(QChar(0x1b)));
    EXPECT_FALSE(text.contains(QChar(0x07)));
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "Обновление\\x1b[2J");
    EXPECT_TRUE(lines[2].endsWith("Копируется файл: \\x1b]0;owned\\x07a\\nb.ocx")) << lines[2].toStdString();
}

// Inside a step the bar moves by the step's share; into a file, a line per percent, so a long
// download does not fill a log with lines.
TEST(ConsoleProgress, AStepsShareMovesTheBarALinePerPercentIntoAFile)
{
    TemporaryOutput out;
    ASSERT_NE(out.File(), nullptr);
    {
        TConsoleProgress progress(out.File());
        progress.SetCaption("Обновление файлов программы");
        progress.SetMax(2);
        progress.Show();
        // With max 2 and position 0, a share of 0.5 draws (0 + 0.5) / 2 = 25%, which is 7 of the
        // 30 marks (7.5 cut down). A share of 0.504 gives 25.2%, still 25%, so no line is written.
        // A share of 0.6 gives 30% and 9 marks.
        progress.SetStepProgress(0.5, "core.bpl: 70,0 из 140,0 МБ");
        progress.SetStepProgress(0.504, "core.bpl: 70,5 из 140,0 МБ");
        progress.SetStepProgress(0.6, "core.bpl: 84,0 из 140,0 МБ, 4,2 МБ/с, осталось 13 с");
        // Step shares never move the position; only SetStatus does, so the next line is 1 of 2, at
        // 50%.
        EXPECT_EQ(progress.Position(), 0);
        progress.SetStatus("Копируется файл: core.bpl");
    }
    const QStringList lines = out.Text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5) << out.Text().toStdString();
    EXPECT_EQ(lines[2], "[#######.......................]  25% core.bpl: 70,0 из 140,0 МБ");
    EXPECT_EQ(lines[3], "[#########.....................]  30% core.bpl: 84,0 из 140,0 МБ, 4,2 МБ/с, осталось 13 с");
    EXPECT_EQ(lines[4], TConsoleProgress::FormatLine(1, 2, "Копируется файл: core.bpl"));
}

TEST(ConsoleProgress, BarShowsTheShareDone)
{
    // The bar is 30 marks wide, with the percent right-aligned in three places. Five of 10 gives
    // 15 marks and 50%. A maximum of 0 draws an empty bar at 0% instead of dividing by zero.
    EXPECT_EQ(TConsoleProgress::FormatLine(0, 10, "x"), "[..............................]   0% x");
    EXPECT_EQ(TConsoleProgress::FormatLine(5, 10, "x"), "[###############...............]  50% x");
    EXPECT_EQ(TConsoleProgress::FormatLine(10, 10, "x"), "[##############################] 100% x");
    EXPECT_EQ(TConsoleProgress::FormatLine(3, 0, "x"), "[..............................]   0% x");
}

} // namespace
