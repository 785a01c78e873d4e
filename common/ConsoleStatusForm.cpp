/*
 * Shows a status form as a single console line, with the caption and info joined and optionally
 * drawn as a progress bar. Setters only mark the line dirty and queue one zero-delay draw, so a
 * burst of changes prints once. Hide flushes a pending draw. ShowModal blocks in a nested event
 * loop until Close ends it with mrClose.
 */
#include "common/ConsoleStatusForm.h"

#include "common/ConsoleProgress.h"
#include "common/ModalResult.h"
#include "common/VisibleText.h"
#include "platform/Console.h"

#include <QEventLoop>
#include <QTimer>

TConsoleStatusForm::TConsoleStatusForm(FILE* AOutput)
    : FOutput(AOutput), FTerminal(IsTerminal(AOutput))
{
}

TConsoleStatusForm::~TConsoleStatusForm()
{
    Close();
    EndLine();
}

void TConsoleStatusForm::SetCaption(const QString& AValue)
{
    FCaption = AValue;
    Changed();
}

void TConsoleStatusForm::SetInfo(const QString& AValue)
{
    FInfo = AValue;
    Changed();
}

void TConsoleStatusForm::SetProgressMode(bool AValue)
{
    FProgressMode = AValue;
    Changed();
}

void TConsoleStatusForm::SetProgressMax(int AValue)
{
    FMax = AValue;
    Changed();
}

void TConsoleStatusForm::SetProgressPosition(int AValue)
{
    FPosition = AValue;
    Changed();
}

int TConsoleStatusForm::ShowModal()
{
    Show();
    QEventLoop loop;
    FModalLoop = &loop;
    int result = loop.exec();
    FModalLoop = nullptr;
    return result;
}

void TConsoleStatusForm::Show()
{
    FShown = true;
    Draw();
}

void TConsoleStatusForm::Hide()
{
    if (FDrawPending)
        Draw();
    FShown = false;
    EndLine();
}

void TConsoleStatusForm::Close()
{
    if (FModalLoop)
        FModalLoop->exit(mrClose);
    else
        Hide();
}

QString TConsoleStatusForm::Line() const
{
    QString text = FInfo.isEmpty() ? FCaption : FCaption + u' ' + FInfo;
    text.replace(u'\n', u' ').remove(u'\r');
    if (!FProgressMode)
        return text;
    int position = qBound(0, FPosition, qMax(FMax, 0));
    // For example, caption "Загрузка" at position 5 of 10 yields "[###############...............]
    // 50% Загрузка".
    return TConsoleProgress::FormatLine(position, FMax, text);
}

void TConsoleStatusForm::Changed()
{
    if (!FShown || FDrawPending)
        return;
    FDrawPending = true;
    // The form's own context object cancels the queued call if the form is destroyed first. If
    // Show or Hide draws in the meantime, the flag is cleared and the call does nothing.
    QTimer::singleShot(0, &FDrawContext, [this] {
        if (FDrawPending)
            Draw();
    });
}

void TConsoleStatusForm::Draw()
{
    FDrawPending = false;
    if (!FShown)
        return;
    QString line = Line();
    // Into a file an unchanged line is never repeated; on a terminal it is redrawn only after
    // EndLine has closed the line.
    if (line == FLastLine && (FLineOpen || !FTerminal))
        return;
    FLastLine = line;
    QByteArray bytes = VisibleText(line, TLineBreaks::Escape).toLocal8Bit();
    if (FTerminal) {
        std::fprintf(FOutput, "\r\x1b[K%s", bytes.constData());
        FLineOpen = true;
    } else {
        std::fprintf(FOutput, "%s\n", bytes.constData());
    }
    std::fflush(FOutput);
}

void TConsoleStatusForm::EndLine()
{
    if (FLineOpen) {
        std::fputs("\n", FOutput);
        std::fflush(FOutput);
        FLineOpen = false;
    }
    // Forgetting the last line makes the next Show print the line again, even when its text is
    // unchanged.
    FLastLine.clear();
}
