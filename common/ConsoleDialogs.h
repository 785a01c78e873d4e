#pragma once
// The message dialog and the error dialog without a display: message, details and the error
// list go to standard error, and the log records the answer. The message dialog answers with
// its default button; the error dialog always answers "no" (mrCancel), because its "yes"
// would ignore a server error with nobody there to decide.

#include "common/DialogFrontEnd.h"

#include <cstdio>

class TConsoleDialogs : public IDialogFrontEnd {
public:
    explicit TConsoleDialogs(std::FILE* AOut = stderr) : FOut(AOut) {}
    int ShowMsgDlg(TMsgDlgType AType, const QString& AMsg, const QString& AInfo,
                   const TMsgDlgButtons& AButtons) override;
    int ShowErrorDlg(const TErrorDlgRequest& ARequest) override;

private:
    void Write(const QString& AText);
    std::FILE* FOut;
};
