#include "common/ConsoleMessageBox.h"

#include "common/Log.h"
#include "platform/AnsiCodePage.h"

#include <mutex>

namespace {
std::mutex GConsoleMutex;
}

int TConsoleMessageBox::Show(const QString& ACaption, const QString& AText, int AFlags)
{
    int answer = MessageBoxDefaultAnswer(AFlags);
    QString answerName = MessageBoxAnswerName(answer);
    QStringList buttons;
    for (int id : MessageBoxButtons(AFlags))
        buttons << (id == answer ? QLatin1Char('[') + MessageBoxAnswerName(id) + QLatin1Char(']') : MessageBoxAnswerName(id));
    {
        std::lock_guard<std::mutex> lock(GConsoleMutex);
        QByteArray out = ToAnsi(QStringLiteral("== %1 ==\n%2\n%3 -> %4\n").arg(ACaption, AText, buttons.join(QLatin1Char(' ')), answerName));
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), FOut);
        std::fflush(FOut);
    }
    WriteLog(QStringLiteral("Message box answered \"%1\" without a display: %2").arg(answerName, AText));
    return answer;
}
