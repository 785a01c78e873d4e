/*
 * Checks the progress form shown while the program prepares and updates itself, and which progress
 * front end gets installed. The form counts whole steps: each SetStatus advances Position by one,
 * up to Max, and shows its text. SetStepProgress moves the bar inside the current step by a
 * fraction without touching Position, and shows a byte and rate line. Status text too wide for the
 * label loses its middle on screen, while StatusText keeps it whole.
 */
#include "ui/ProgForm.h"
#include "ui/ProgressWindows.h"

#include "support/QtPrinters.h"
#include "support/Screenshot.h"

#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

namespace {

TEST(ProgForm, StartsWithItsDefaultsAndStaysOnTopWithoutBorderButtons)
{
    TProgForm form;
    // A fresh form already has its caption, status text and a 0 to 100 range.
    EXPECT_EQ(form.windowTitle(), "Подготовка к запуску QEB2");
    EXPECT_EQ(form.StatusText(), "Очищение кешированных данных...");
    EXPECT_EQ(form.Max(), 100);
    EXPECT_EQ(form.Position(), 0);
    Qt::WindowFlags flags = form.windowFlags();
    // It stays on top and has no close, minimize or system menu buttons in its frame.
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
}

TEST(ProgForm, SetStatusAdvancesOneStepAndShowsTheText)
{
    TProgForm form;
    form.SetCaption("Обновление файлов программы");
    form.SetStatusText("Процесс обновления..");
    form.SetMax(3);
    form.Show();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), "Обновление файлов программы");
    EXPECT_EQ(form.StatusLabel()->text(), "Процесс обновления..");

    form.SetStatus("Копируется файл: a.ocx");
    EXPECT_EQ(form.Position(), 1);
    // The bar's own range may differ from Max. With Max 3, one step must be exactly a third of
    // whatever maximum the bar uses.
    EXPECT_EQ(form.ProgressBar()->value() * 3, form.ProgressBar()->maximum());
    EXPECT_EQ(form.StatusLabel()->text(), "Копируется файл: a.ocx");
    form.SetStatus("Копируется файл: b.ocx");
    form.SetStatus("Удаляется файл: c.bpl");
    // A fourth SetStatus with Max 3 leaves Position at 3, so the count stops at the maximum.
    form.SetStatus("one more than the maximum");
    EXPECT_EQ(form.Position(), 3);
}

// A long download moves the bar inside its step by the share of its bytes, and the status line
// tells them; the step still ends with the next SetStatus, and Position counts whole steps.
TEST(ProgForm, TheBarMovesInsideAStepByItsShare)
{
    TProgForm form;
    form.SetCaption("Обновление файлов программы");
    form.SetMax(4);
    form.Show();
    form.SetStatus("Копируется файл: a.ocx");
    form.SetStepProgress(0.5, "core.bpl: 70,0 из 140,0 МБ, 4,2 МБ/с, осталось 17 с");
    EXPECT_EQ(form.Position(), 1);
    // With Max 4, one finished step plus half of the next puts the bar at 1.5/4 of its range,
    // while Position stays 1.
    EXPECT_DOUBLE_EQ(double(form.ProgressBar()->value()) / form.ProgressBar()->maximum(), 1.5 / 4);
    EXPECT_EQ(form.StatusLabel()->text(), "core.bpl: 70,0 из 140,0 МБ, 4,2 МБ/с, осталось 17 с");
    EXPECT_FALSE(SaveScreenshot(form, "prog_form_inside_a_step").isEmpty());

    // A long name gives up its middle, never the bytes, the rate and the time left at its end.
    const QString longLine = QStringLiteral("modules\\Отчёты\\ежеквартальная отчётность по всем филиалам и отделениям банка.bpl: "
                                            "70,0 из 140,0 МБ, 4,2 МБ/с, осталось 17 с");
    form.SetStepProgress(0.5, longLine);
    EXPECT_EQ(form.StatusText(), longLine);
    const QString shown = form.StatusLabel()->text();
    EXPECT_NE(shown, longLine);
    EXPECT_TRUE(shown.startsWith("modules\\")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("4,2 МБ/с, осталось 17 с")) << shown.toStdString();
    // The elided text fits the label's content width.
    EXPECT_LE(form.StatusLabel()->fontMetrics().horizontalAdvance(shown), form.StatusLabel()->contentsRect().width());
    EXPECT_FALSE(SaveScreenshot(form, "prog_form_long_name").isEmpty());

    form.SetStatus("Копируется файл: core.bpl");
    EXPECT_EQ(form.Position(), 2);
    // The next SetStatus ends the step. Position becomes 2 and the bar sits at 2/4, with the
    // in-step share gone.
    EXPECT_DOUBLE_EQ(double(form.ProgressBar()->value()) / form.ProgressBar()->maximum(), 2.0 / 4);
    form.SetStatus("Удаляется файл: b.bpl");
    form.SetStatus("Удаляется файл: c.bpl");
    // Four steps are done, so 4 + 0.7 out of 4 would pass the end; the bar stops at its maximum.
    form.SetStepProgress(0.7, "past the last step");
    EXPECT_EQ(form.ProgressBar()->value(), form.ProgressBar()->maximum()) << "never past the end";
}

// DISPLAY set with no Wayland gives a TProgForm; with neither variable the factory makes some
// other window.
TEST(ProgressWindows, TheDisplayDecidesTheFrontEnd)
{
    QByteArray display = qgetenv("DISPLAY");
    QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("DISPLAY", ":0");
    InstallProgressWindows();
    EXPECT_NE(dynamic_cast<TProgForm*>(CreateProgressWindow().get()), nullptr);
    qunsetenv("DISPLAY");
    InstallProgressWindows();
    EXPECT_EQ(dynamic_cast<TProgForm*>(CreateProgressWindow().get()), nullptr);
    // Restores DISPLAY as it was, unsetting it if it was absent. WAYLAND_DISPLAY is put back only
    // if it existed.
    display.isNull() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", display);
    if (!wayland.isNull())
        qputenv("WAYLAND_DISPLAY", wayland);
    // An empty factory keeps later tests from getting the one installed here.
    SetProgressWindowFactory({});
}

} // namespace
