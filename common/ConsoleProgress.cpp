#include "common/ConsoleProgress.h"

#include "common/VisibleText.h"
#include "platform/Console.h"

#include <QCoreApplication>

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

QString TConsoleProgress::FormatLine(int APosition, int AMax, const QString& AStatus)
{
    int filled = AMax > 0 ? static_cast<int>(static_cast<qint64>(APosition) * BarWidth / AMax) : 0;
    int percent = AMax > 0 ? static_cast<int>(static_cast<qint64>(APosition) * 100 / AMax) : 0;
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
    FStatus = AText;
    if (FShown)
        Draw();
    QCoreApplication::processEvents();
}

void TConsoleProgress::Draw()
{
    QByteArray line = FormatLine(FPosition, FMax, FStatus).toLocal8Bit();
    if (FTerminal) {
        // Carriage return and erase-line: the bar stays on one screen line.
        std::fprintf(FOutput, "\r\x1b[K%s", line.constData());
        FLineOpen = true;
    } else {
        std::fprintf(FOutput, "%s\n", line.constData());
    }
    std::fflush(FOutput);
}
