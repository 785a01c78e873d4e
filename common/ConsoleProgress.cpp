#include "common/ConsoleProgress.h"

#include "common/VisibleText.h"
#include "platform/Console.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {
constexpr int BarWidth = 30;
}

TConsoleProgress::TConsoleProgress(FILE* AOutput)
    : FOutput(AOutput), FTerminal(IsTerminal(AOutput))
{
}

TConsoleProgress::~TConsoleProgress()
{
    if (FLineOpen)
        std::fputs("\n", FOutput);
}

void TConsoleProgress::SetMax(int AMax)
{
    FMax = AMax;
    if (FPosition > FMax)
        FPosition = FMax;
}

QString TConsoleProgress::FormatLine(double APosition, int AMax, const QString& AStatus)
{
    const double position = std::clamp(APosition, 0.0, static_cast<double>(std::max(AMax, 0)));
    // Cut, not rounded, with a little room for the error of the division: a step of 3 is 100%.
    int filled = AMax > 0 ? static_cast<int>(std::floor(position * BarWidth / AMax + 1e-9)) : 0;
    int percent = AMax > 0 ? static_cast<int>(std::floor(position * 100 / AMax + 1e-9)) : 0;
    return QStringLiteral("[%1%2] %3% %4")
        .arg(QString(filled, u'#'), QString(BarWidth - filled, u'.'))
        .arg(percent, 3)
        .arg(VisibleText(AStatus, TLineBreaks::Escape));
}

void TConsoleProgress::Show()
{
    if (FShown)
        return;
    FShown = true;
    std::fprintf(FOutput, "%s\n", VisibleText(FCaption, TLineBreaks::Escape).toLocal8Bit().constData());
    Draw();
}

void TConsoleProgress::SetStatus(const QString& AText)
{
    if (FPosition < FMax)
        ++FPosition;
    FShare = 0;
    FStatus = AText;
    if (FShown)
        Draw();
    QCoreApplication::processEvents();
}

void TConsoleProgress::SetStepProgress(double AShare, const QString& AText)
{
    FShare = FPosition < FMax ? std::clamp(AShare, 0.0, 1.0) : 0;
    FStatus = AText;
    if (!FShown)
        return;
    // Into a file or pipe, a line per percent: a long download must not fill a log with lines.
    if (!FTerminal && PercentShown() == FLinePercent)
        return;
    Draw();
}

int TConsoleProgress::PercentShown() const
{
    return FMax > 0 ? static_cast<int>(std::floor((FPosition + FShare) * 100 / FMax + 1e-9)) : 0;
}

void TConsoleProgress::Draw()
{
    FLinePercent = PercentShown();
    QByteArray line = FormatLine(FPosition + FShare, FMax, FStatus).toLocal8Bit();
    if (FTerminal) {
        // Carriage return and erase-line: the bar stays on one screen line.
        std::fprintf(FOutput, "\r\x1b[K%s", line.constData());
        FLineOpen = true;
    } else {
        std::fprintf(FOutput, "%s\n", line.constData());
    }
    std::fflush(FOutput);
}
