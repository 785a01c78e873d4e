#pragma once
// The program's message dialog and error dialog as a front-end, the way the message box is one
// (common/MessageBox.h): the Qt dialogs of ui/ with a display, their console forms without one,
// a recording one in tests. Code outside ui/ shows them through the functions below. Until a
// front-end is installed the console one answers.
//
// Main thread only: the dialogs are modal windows of the main thread.

#include "common/MsgDlgTypes.h"

#include <QString>

#include <exception>
#include <memory>

class ENError;

// What the error dialog is asked to show.
struct TErrorDlgRequest {
    QString ResponseData; // the server's reply; may be empty or not XML
    QString Message;
    QString ExInfo;
    bool CanIgnore = false;
    bool CanIgnoreAll = false;
};

class IDialogFrontEnd {
public:
    virtual ~IDialogFrontEnd() = default;
    // The message dialog: returns the modal result of the button pressed.
    virtual int ShowMsgDlg(TMsgDlgType AType, const QString& AMsg, const QString& AInfo,
                           const TMsgDlgButtons& AButtons) = 0;
    // The error dialog: mrYes (ignore), mrYesToAll (ignore whatever the parameters) or
    // mrCancel (do not ignore).
    virtual int ShowErrorDlg(const TErrorDlgRequest& ARequest) = 0;
};

// Installs AFrontEnd (nullptr: the console front-end again) and returns the one it replaces.
std::shared_ptr<IDialogFrontEnd> SetDialogFrontEnd(std::shared_ptr<IDialogFrontEnd> AFrontEnd);
std::shared_ptr<IDialogFrontEnd> DialogFrontEnd();

int ShowMsgDlg(TMsgDlgType AType, const QString& AMsg, const QString& AInfo, const TMsgDlgButtons& AButtons);
int ShowWarningDlg(const QString& AMsg, const TMsgDlgButtons& AButtons);
int ShowInformationDlg(const QString& AMsg, const TMsgDlgButtons& AButtons);
int ShowConfirmationDlg(const QString& AMsg, const TMsgDlgButtons& AButtons);
// An error dialog with the exception's message and details (ExceptionDlgTexts).
void ShowExceptionDlg(const std::exception& E);
// The error dialog for an ENError: its reply, Msg and Info; ignoring for all parameters is
// offered when it carries at least one ignore parameter.
int ShowErrorDlg(const ENError& E, bool ACanIgnore);
int ShowErrorDlg(const TErrorDlgRequest& ARequest);
