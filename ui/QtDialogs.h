#pragma once
// The dialog front-end with a display: TMsgDlg and TNErrorDlg. Called from another thread, it
// shows the dialog on the main thread and waits for the answer.

#include "common/DialogFrontEnd.h"

class TQtDialogs : public IDialogFrontEnd {
public:
    int ShowMsgDlg(TMsgDlgType AType, const QString& AMsg, const QString& AInfo,
                   const TMsgDlgButtons& AButtons) override;
    int ShowErrorDlg(const TErrorDlgRequest& ARequest) override;
};
