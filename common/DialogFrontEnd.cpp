/*
 * Holds the process-wide dialog front-end behind a mutex and routes every dialog helper through
 * it. The helpers only choose the dialog type or build the error request.
 */
#include "common/DialogFrontEnd.h"

#include "common/ConsoleDialogs.h"
#include "common/ENError.h"
#include "common/MsgDlgTexts.h"

#include <mutex>

namespace {

std::mutex GFrontEndMutex;
std::shared_ptr<IDialogFrontEnd> GFrontEnd;

} // namespace

std::shared_ptr<IDialogFrontEnd> SetDialogFrontEnd(std::shared_ptr<IDialogFrontEnd> AFrontEnd)
{
    std::lock_guard<std::mutex> lock(GFrontEndMutex);
    // After the swap AFrontEnd holds the old front-end, which is returned. Installing nullptr
    // makes the next DialogFrontEnd call create a console one.
    std::swap(GFrontEnd, AFrontEnd);
    return AFrontEnd;
}

std::shared_ptr<IDialogFrontEnd> DialogFrontEnd()
{
    std::lock_guard<std::mutex> lock(GFrontEndMutex);
    if (!GFrontEnd)
        GFrontEnd = std::make_shared<TConsoleDialogs>();
    // A copy of the pointer is returned, so the front-end stays alive through a call even if
    // another is installed meanwhile.
    return GFrontEnd;
}

int ShowMsgDlg(TMsgDlgType AType, const QString& AMsg, const QString& AInfo, const TMsgDlgButtons& AButtons)
{
    return DialogFrontEnd()->ShowMsgDlg(AType, AMsg, AInfo, AButtons);
}

int ShowWarningDlg(const QString& AMsg, const TMsgDlgButtons& AButtons)
{
    return ShowMsgDlg(mtWarning, AMsg, QString(), AButtons);
}

int ShowInformationDlg(const QString& AMsg, const TMsgDlgButtons& AButtons)
{
    return ShowMsgDlg(mtInformation, AMsg, QString(), AButtons);
}

int ShowConfirmationDlg(const QString& AMsg, const TMsgDlgButtons& AButtons)
{
    return ShowMsgDlg(mtConfirmation, AMsg, QString(), AButtons);
}

void ShowExceptionDlg(const std::exception& E)
{
    QString msg, info;
    ExceptionDlgTexts(E, msg, info);
    // An empty button set is passed and the result is dropped.
    ShowMsgDlg(mtError, msg, info, {});
}

int ShowErrorDlg(const ENError& E, bool ACanIgnore)
{
    const TIgnoreParams* params = E.IgnoreParams();
    // Ignoring for all is offered only when the error carries an ignore list with at least one
    // entry.
    return ShowErrorDlg(TErrorDlgRequest{E.ResponseData(), E.Msg(), E.Info(), ACanIgnore, params && !params->isEmpty()});
}

int ShowErrorDlg(const TErrorDlgRequest& ARequest)
{
    return DialogFrontEnd()->ShowErrorDlg(ARequest);
}
