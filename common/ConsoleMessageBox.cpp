/*
 * Writes a message box as a console block. The block holds the caption on one line, the text, the
 * buttons with the unattended answer bracketed, and the answer's caption after an arrow. The
 * answer is derived from the flags, never asked, and then logged.
 */
#include "common/ConsoleMessageBox.h"

#include "common/Log.h"
#include "common/VisibleText.h"
#include "platform/AnsiCodePage.h"

#include <mutex>

namespace {

std::mutex GConsoleMutex;


// The captions the user reads: the Russian texts of the standard buttons.
QString ButtonCaption(int AAnswer)
{
    // Answer ids outside the standard set are shown by their number.
    switch (AAnswer) {
    case idOk:
        return QStringLiteral("OK");
    case idCancel:
        return QStringLiteral("Отмена");
    case idAbort:
        return QStringLiteral("Прервать");
    case idRetry:
        return QStringLiteral("Повторить");
    case idIgnore:
        return QStringLiteral("Пропустить");
    case idYes:
        return QStringLiteral("Да");
    case idNo:
        return QStringLiteral("Нет");
    default:
        return QString::number(AAnswer);
    }
}

} // namespace

int TConsoleMessageBox::Show(const QString& ACaption, const QString& AText, int AFlags)
{
    int answer = MessageBoxUnattendedAnswer(AFlags);
    QString answerName = MessageBoxAnswerName(answer);
    QStringList buttons;
    // For example, OK and Cancel with OK as the answer give "[OK] Отмена -> OK".
    for (int id : MessageBoxButtons(AFlags))
        buttons << (id == answer ? QLatin1Char('[') + ButtonCaption(id) + QLatin1Char(']') : ButtonCaption(id));
    {
        std::lock_guard<std::mutex> lock(GConsoleMutex);
        // The caption is escaped so its line breaks cannot split the title line. The whole block
        // then keeps its own breaks and is written under the lock.
        QByteArray out = ToAnsi(VisibleText(QStringLiteral("== %1 ==\n%2\n%3 -> %4\n").arg(VisibleText(ACaption, TLineBreaks::Escape), AText, buttons.join(QLatin1Char(' ')), ButtonCaption(answer)), TLineBreaks::Keep));
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), FOut);
        std::fflush(FOut);
    }
    // A report the program has just logged is not written a second time with its answer.
    if (AText == LastLogText())
        WriteLog(QStringLiteral("Message box answered \"%1\" without a display").arg(answerName));
    else
        WriteLog(QStringLiteral("Message box answered \"%1\" without a display: %2").arg(answerName, AText));
    return answer;
}
