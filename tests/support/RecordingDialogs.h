#pragma once
// A dialog front-end for tests: records every message dialog and error dialog and answers
// from a queue (the default once the queue is empty: the default button of a message dialog,
// "no" for an error dialog). Installed for its lifetime; the previous front-end returns
// afterwards.

#include "common/DialogFrontEnd.h"

#include <QList>
#include <QString>

#include <deque>
#include <memory>

class RecordingDialogs {
public:
    struct Dialog {
        bool IsErrorDlg = false;
        TMsgDlgType Type = mtCustom; // message dialogs
        QString Msg;
        QString Info;
        TMsgDlgButtons Buttons;
        TErrorDlgRequest Error; // error dialogs
    };

    RecordingDialogs();
    ~RecordingDialogs();
    RecordingDialogs(const RecordingDialogs&) = delete;
    RecordingDialogs& operator=(const RecordingDialogs&) = delete;

    void Answer(std::initializer_list<int> AAnswers);
    QList<Dialog> Dialogs() const;

private:
    class FrontEnd;
    std::shared_ptr<FrontEnd> FFrontEnd;
    std::shared_ptr<IDialogFrontEnd> FPrevious;
};
