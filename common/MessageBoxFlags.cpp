/*
 * Defines the message-box flag and answer rules that all front-ends share, so every front-end
 * agrees on which buttons a box shows and what it answers without asking anyone. MessageBoxButtons
 * reads the low four bits, the default-answer routine indexes into that list, and the unattended
 * answer builds on both.
 */
#include "common/MessageBoxFlags.h"

QList<int> MessageBoxButtons(int AFlags)
{
    switch (AFlags & mbButtonsMask) {
    case mbOkCancel:
        return {idOk, idCancel};
    case mbAbortRetryIgnore:
        return {idAbort, idRetry, idIgnore};
    case mbYesNoCancel:
        return {idYes, idNo, idCancel};
    case mbYesNo:
        return {idYes, idNo};
    case mbRetryCancel:
        return {idRetry, idCancel};
    default:
        return {idOk};
    }
}

int MessageBoxDefaultAnswer(int AFlags)
{
    QList<int> buttons = MessageBoxButtons(AFlags);
    // The default-button bits count from zero: 0x104 (Yes/No, second button) gives index 1, so the
    // answer is idNo. mbDefButton3 on a Yes/No box gives index 2, which is past the end, so idYes
    // answers.
    int index = (AFlags & mbDefButtonMask) >> 8;
    return index < buttons.size() ? buttons[index] : buttons.first();
}

int MessageBoxUnattendedAnswer(int AFlags)
{
    // No is preferred over Cancel: Yes/No/Cancel answers idNo, OK/Cancel answers idCancel, and OK
    // alone falls through to idOk.
    if (AFlags & mbUnattendedNo) {
        const QList<int> buttons = MessageBoxButtons(AFlags);
        if (buttons.contains(idNo))
            return idNo;
        if (buttons.contains(idCancel))
            return idCancel;
    }
    return MessageBoxDefaultAnswer(AFlags);
}

QString MessageBoxAnswerName(int AAnswer)
{
    switch (AAnswer) {
    case idOk:
        return QStringLiteral("OK");
    case idCancel:
        return QStringLiteral("Cancel");
    case idAbort:
        return QStringLiteral("Abort");
    case idRetry:
        return QStringLiteral("Retry");
    case idIgnore:
        return QStringLiteral("Ignore");
    case idYes:
        return QStringLiteral("Yes");
    case idNo:
        return QStringLiteral("No");
    default:
        return QString::number(AAnswer);
    }
}
