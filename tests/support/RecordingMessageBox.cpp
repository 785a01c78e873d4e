/*
 * Records message boxes and answers them from a queue through a front-end installed for the
 * object's lifetime, with the previous one put back afterwards. One mutex guards the records and
 * the queue.
 */
#include "support/RecordingMessageBox.h"

class RecordingMessageBox::FrontEnd : public IMessageBoxFrontEnd {
public:
    int Show(const QString& ACaption, const QString& AText, int AFlags) override
    {
        // The same mutex is taken in Show, Answer and Boxes, so recording and queueing never
        // overlap.
        std::lock_guard<std::mutex> lock(Mutex);
        Boxes.append(Box{ACaption, AText, AFlags});
        if (Answers.empty())
            return MessageBoxDefaultAnswer(AFlags);
        int answer = Answers.front();
        Answers.pop_front();
        return answer;
    }

    mutable std::mutex Mutex;
    QList<Box> Boxes;
    std::deque<int> Answers;
};

RecordingMessageBox::RecordingMessageBox() : FFrontEnd(std::make_shared<FrontEnd>())
{
    FPrevious = SetMessageBoxFrontEnd(FFrontEnd);
}

RecordingMessageBox::~RecordingMessageBox()
{
    SetMessageBoxFrontEnd(FPrevious);
}

void RecordingMessageBox::Answer(std::initializer_list<int> AAnswers)
{
    std::lock_guard<std::mutex> lock(FFrontEnd->Mutex);
    FFrontEnd->Answers.insert(FFrontEnd->Answers.end(), AAnswers);
}

QList<RecordingMessageBox::Box> RecordingMessageBox::Boxes() const
{
    std::lock_guard<std::mutex> lock(FFrontEnd->Mutex);
    // Returns a copy taken under the lock.
    return FFrontEnd->Boxes;
}
