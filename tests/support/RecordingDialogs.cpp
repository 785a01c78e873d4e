/*
 * A private front-end records each message dialog or error dialog and answers from a queue. The
 * outer class installs it with SetDialogFrontEnd at construction, keeps the front-end it replaced
 * and reinstalls that one on destruction.
 */
#include "support/RecordingDialogs.h"

#include "common/MsgDlgTexts.h"

class RecordingDialogs::FrontEnd : public IDialogFrontEnd {
public:
    int ShowMsgDlg(TMsgDlgType AType, const QString& AMsg, const QString& AInfo, const TMsgDlgButtons& AButtons) override
    {
        Dialog dialog;
        dialog.Type = AType;
        dialog.Msg = AMsg;
        dialog.Info = AInfo;
        dialog.Buttons = AButtons;
        Dialogs.append(dialog);
        // With no queued answer, MsgDlgDefaultResult picks the answer from the dialog's type and
        // buttons.
        return Next(MsgDlgDefaultResult(AType, AButtons));
    }

    int ShowErrorDlg(const TErrorDlgRequest& ARequest) override
    {
        Dialog dialog;
        dialog.IsErrorDlg = true;
        dialog.Error = ARequest;
        Dialogs.append(dialog);
        // An error dialog with no queued answer gets mrCancel.
        return Next(mrCancel);
    }

    // Answers are used first in, first out, so the n-th queued answer goes to the n-th dialog
    // shown.
    int Next(int ADefault)
    {
        if (Answers.empty())
            return ADefault;
        const int answer = Answers.front();
        Answers.pop_front();
        return answer;
    }

    QList<Dialog> Dialogs;
    std::deque<int> Answers;
};

// The shared_ptr keeps the front-end alive while it is installed, and the outer object reads
// Dialogs and Answers through it.
RecordingDialogs::RecordingDialogs() : FFrontEnd(std::make_shared<FrontEnd>())
{
    FPrevious = SetDialogFrontEnd(FFrontEnd);
}

RecordingDialogs::~RecordingDialogs()
{
    SetDialogFrontEnd(FPrevious);
}

void RecordingDialogs::Answer(std::initializer_list<int> AAnswers)
{
    FFrontEnd->Answers.insert(FFrontEnd->Answers.end(), AAnswers);
}

QList<RecordingDialogs::Dialog> RecordingDialogs::Dialogs() const
{
    // Returns a copy, so later dialogs do not change a list the test already holds.
    return FFrontEnd->Dialogs;
}
