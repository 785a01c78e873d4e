#pragma once
// What the message dialog and the error dialog show, decided without any window, so that the
// Qt dialogs and their console forms show the same texts.

#include "common/MsgDlgTypes.h"

#include <QList>
#include <QString>

#include <exception>

// One button of the message dialog: its Russian caption and the answer it gives.
struct TMsgDlgButtonInfo {
    TMsgDlgBtn Button;
    QString Caption;
    int ModalResult;  // mrNone for a button that only shows
    bool IsDefault;   // Enter presses it
    bool IsEscape;    // Escape presses it
};

// The buttons of ASet in the order they stand, left to right.
QList<TMsgDlgButtonInfo> MsgDlgButtons(const TMsgDlgButtons& ASet);
// The answer of Enter (the default button), or of a dialog without buttons: mrOk.
int MsgDlgDefaultResult(TMsgDlgType AType, const TMsgDlgButtons& ASet);
// The answer of Escape: mrAbort where "Отмена" stands, else mrCancel.
int MsgDlgEscapeResult(const TMsgDlgButtons& ASet);

// "OK", "Cancel", "Yes", "YesToAll"... for the log; the number for anything else.
QString ModalResultName(int AModalResult);

// The message as the dialog shows it: trimmed; an empty error message becomes "Ошибка"; a
// message not ending in ".", "!" or "?" gets a "."; any other empty message stays empty.
QString MsgDlgMessageText(TMsgDlgType AType, const QString& AMsg);

// The message and details the dialog shows for an exception: the "MESSAGE" and "ALTERMSG" of
// a component error whose message is error XML, Msg and Info of an ENError, else the message
// alone. Line feeds without a carriage return become CR LF.
void ExceptionDlgTexts(const std::exception& E, QString& AMsg, QString& AInfo);

// One line of the error dialog's list: the message and its flags (bit 0: a warning).
struct TErrorDlgLine {
    QString Msg;
    int Flags = 0;
    bool IsWarning() const { return (Flags & 1) != 0; }
};

// What the error dialog shows for a server error.
struct TErrorDlgContent {
    QString Title;              // "Ошибки при выполнении операции." [+ " Игнорировать?"]
    QList<TErrorDlgLine> Lines; // the "ERROR-LIST" of the reply, or the message alone
    QString ResponseText;       // the reply as the XML library writes it, or unchanged
};

TErrorDlgContent ErrorDlgContent(const QString& AResponseData, const QString& AMessage, bool ACanIgnore);

// The text Ctrl+C puts on the clipboard: the non-empty lines joined by CR CR, then CR CR and
// the details.
QString ErrorDlgCopyText(const QList<TErrorDlgLine>& ALines, const QString& AExInfo);
