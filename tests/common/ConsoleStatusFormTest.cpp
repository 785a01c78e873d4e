/*
 * Checks the console status form, which turns the property setters called by the job layer into
 * bar lines written by TConsoleProgress to a FILE stream. Show writes a first line. Later changes
 * are queued and written once when the event loop runs, and only if the shown line would differ. A
 * hidden form writes nothing, ShowModal runs until Close, and destroying the form writes its last
 * state and drops the queued write.
 */
#include "common/ConsoleStatusForm.h"

#include "common/ConsoleProgress.h"
#include "common/ModalResult.h"
#include "support/QtPrinters.h"
#include "support/TemporaryOutput.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

class ConsoleStatusFormTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(FOut.File(), nullptr); }

    QStringList Lines() const { return FOut.Text().split('\n', Qt::SkipEmptyParts); }

    // Each form is held through TComPtr over the fixture's output, so a test can end the form by
    // dropping its last reference.
    TComPtr<TConsoleStatusForm> MakeForm() { return TComPtr<TConsoleStatusForm>::Share(new TConsoleStatusForm(FOut.File())); }

    TemporaryOutput FOut;
};

TEST_F(ConsoleStatusFormTest, AProgressReportIsOneLineHoweverManyPropertiesItSets)
{
    auto form = MakeForm();
    form->Show();
    // What the job layer does on every progress report.
    form->SetInfo("Сравнение файлов");
    form->SetProgressMode(true);
    form->SetProgressMax(8);
    form->SetProgressPosition(2);
    // Running the events writes the queued change: four setters give a single line, 2 of 8, with
    // the info after the default text Выполнение....
    QCoreApplication::processEvents();
    form->SetInfo("Сравнение файлов");
    form->SetProgressMode(true);
    form->SetProgressMax(8);
    form->SetProgressPosition(4);
    QCoreApplication::processEvents();
    // Nothing changed: no new line.
    form->SetProgressPosition(4);
    QCoreApplication::processEvents();
    form->Close();

    QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 3) << lines.join(" | ").toStdString();
    // Show writes the default text at 0 of 100 before any maximum takes effect.
    EXPECT_EQ(lines[0], TConsoleProgress::FormatLine(0, 100, "Выполнение..."));
    EXPECT_EQ(lines[1], TConsoleProgress::FormatLine(2, 8, "Выполнение... Сравнение файлов"));
    EXPECT_EQ(lines[2], TConsoleProgress::FormatLine(4, 8, "Выполнение... Сравнение файлов"));
}

TEST_F(ConsoleStatusFormTest, AMarqueeShowsTheTextsWithoutABarAndKeepsItsValues)
{
    auto form = MakeForm();
    form->SetProgressMax(40);
    form->SetProgressPosition(10);
    form->SetProgressMode(false);
    // With progress mode off the line has no bar. CR LF in the info becomes a single space, and
    // the maximum and position set earlier can still be read back.
    form->SetInfo("Строка 1\r\nстрока 2");
    form->Show();
    EXPECT_EQ(form->GetProgressMax(), 40);
    EXPECT_EQ(form->GetProgressPosition(), 10);
    form->Hide();
    EXPECT_EQ(Lines(), QStringList{"Выполнение... Строка 1 строка 2"});
}

TEST_F(ConsoleStatusFormTest, AHiddenFormWritesNothingAndAModalShowEndsWithClose)
{
    auto form = MakeForm();
    form->SetInfo("не видно");
    QCoreApplication::processEvents();
    EXPECT_TRUE(Lines().isEmpty());

    TConsoleStatusForm* raw = form.Get();
    // The timer fires inside the loop of ShowModal and closes the form, which ends that loop. A
    // raw pointer is captured because the TComPtr stays with the test.
    QTimer::singleShot(0, [raw] { raw->Close(); });
    EXPECT_EQ(form->ShowModal(), mrClose);
    EXPECT_EQ(Lines().size(), 1);
}

TEST_F(ConsoleStatusFormTest, AChangeQueuedBeforeTheFormGoesNeverRuns)
{
    {
        // Leaving the scope destroys the form with a change still queued. The destruction writes
        // the final line, and running events afterwards adds nothing, so there are exactly two
        // lines.
        auto form = MakeForm();
        form->Show();
        form->SetInfo("последнее");
    }
    QCoreApplication::processEvents();
    QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith("Выполнение... последнее")) << "the last state is written when the form closes";
}

} // namespace
