/*
 * Renders the message and error dialogs as text blocks on a console stream. A block holds a title
 * line with the application title, the message or error lines with line breaks normalised, and
 * optional details. It ends with the buttons, the chosen one bracketed, and the answer after an
 * arrow. No input is read: the answer is fixed beforehand and also logged.
 */
#include "common/ConsoleDialogs.h"

#include "common/AppGlobals.h"
#include "common/Log.h"
#include "common/MsgDlgTexts.h"
#include "common/VisibleText.h"
#include "platform/AnsiCodePage.h"

#include <mutex>

namespace {

// Serialises whole blocks, so two threads showing dialogs at once do not interleave their text.
std::mutex GConsoleMutex;

// Types outside these four yield an empty name, and the message line then gets no bracketed tag.
QString KindName(TMsgDlgType AType)
{
    switch (AType) {
    case mtWarning:
        return QStringLiteral("Предупреждение");
    case mtError:
        return QStringLiteral("Ошибка");
    case mtInformation:
        return QStringLiteral("Информация");
    case mtConfirmation:
        return QStringLiteral("Подтверждение");
    default:
        return QString();
    }
}

// Details and messages may hold CR LF or lone CRs (the error list joins with CR CR): the
// console wants line feeds.
QString ConsoleLines(const QString& AText)
{
    QString text = AText;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

void TConsoleDialogs::Write(const QString& AText)
{
    std::lock_guard<std::mutex> lock(GConsoleMutex);
    // Line breaks survive VisibleText here; ToAnsi then encodes the text before it is written and
    // flushed at once.
    const QByteArray out = ToAnsi(VisibleText(AText, TLineBreaks::Keep));
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), FOut);
    std::fflush(FOut);
}

int TConsoleDialogs::ShowMsgDlg(TMsgDlgType AType, const QString& AMsg, const QString& AInfo,
                                const TMsgDlgButtons& AButtons)
{
    // The default result decides the answer; the buttons below only show which one it stands for.
    const int answer = MsgDlgDefaultResult(AType, AButtons);
    const QString message = MsgDlgMessageText(AType, AMsg);
    QString text = QStringLiteral("== %1 ==\n").arg(ApplicationTitle());
    const QString kind = KindName(AType);
    text += kind.isEmpty() ? QString() : QStringLiteral("[%1] ").arg(kind);
    text += ConsoleLines(message) + QLatin1Char('\n');
    if (!AInfo.isEmpty())
        text += QStringLiteral("Подробно:\n%1\n").arg(ConsoleLines(AInfo));
    QStringList buttons;
    QString answerCaption = QStringLiteral("ОK");
    // Error messages list no buttons, so the fallback below prints the bracketed OK.
    if (AType != mtError) {
        bool marked = false;
        for (const TMsgDlgButtonInfo& b : MsgDlgButtons(AButtons)) {
            if (b.Caption.isEmpty())
                continue;
            // "Нет" stands for two buttons: the first one with the answer is the one pressed.
            const bool chosen = !marked && b.ModalResult == answer;
            marked = marked || chosen;
            buttons << (chosen ? QLatin1Char('[') + b.Caption + QLatin1Char(']') : b.Caption);
            if (chosen)
                answerCaption = b.Caption;
        }
    }
    if (buttons.isEmpty())
        buttons << QStringLiteral("[ОK]");
    // For example, Yes and No with No as the default give "Да [Нет] -> Нет".
    text += QStringLiteral("%1 -> %2\n").arg(buttons.join(QLatin1Char(' ')), answerCaption);
    Write(text);
    WriteLog(QStringLiteral("Message dialog answered \"%1\" without a display: %2").arg(ModalResultName(answer), message));
    return answer;
}

int TConsoleDialogs::ShowErrorDlg(const TErrorDlgRequest& ARequest)
{
    // The error list is built from the reply data and the message, and each of its lines is
    // labelled as a warning or an error.
    const TErrorDlgContent content = ErrorDlgContent(ARequest.ResponseData, ARequest.Message, ARequest.CanIgnore);
    QString text = QStringLiteral("== %1 ==\n%2\n").arg(ApplicationTitle(), content.Title);
    for (const TErrorDlgLine& line : content.Lines)
        text += QStringLiteral("%1: %2\n").arg(line.IsWarning() ? QStringLiteral("предупреждение") : QStringLiteral("ошибка"),
                                                ConsoleLines(line.Msg));
    if (!ARequest.ExInfo.isEmpty())
        text += QStringLiteral("Подробно:\n%1\n").arg(ConsoleLines(ARequest.ExInfo));
    QString buttons;
    // Whenever ignoring is offered, the buttons are a fixed text naming No as chosen, matching the
    // mrCancel returned below.
    if (ARequest.CanIgnore)
        buttons = ARequest.CanIgnoreAll ? QStringLiteral("Да, Да для всех, [Нет] -> Нет") : QStringLiteral("Да, [Нет] -> Нет");
    else
        buttons = QStringLiteral("[OK] -> OK");
    text += buttons + QLatin1Char('\n');
    Write(text);
    WriteLog(QStringLiteral("Error dialog answered %1 without a display: %2")
                 .arg(ARequest.CanIgnore ? QStringLiteral("\"no\" (not ignored)") : QStringLiteral("\"OK\""), ARequest.Message));
    return mrCancel;
}
