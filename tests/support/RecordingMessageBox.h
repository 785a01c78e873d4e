#pragma once
// A message-box front-end for tests: records every box and answers from a queue (the default
// button once the queue is empty). Installed for its lifetime; the previous front-end returns
// afterwards.

#include "common/MessageBox.h"

#include <QList>
#include <QString>

#include <deque>
#include <memory>
#include <mutex>

class RecordingMessageBox {
public:
    struct Box {
        QString Caption;
        QString Text;
        int Flags = 0;
    };

    RecordingMessageBox();
    ~RecordingMessageBox();
    RecordingMessageBox(const RecordingMessageBox&) = delete;
    RecordingMessageBox& operator=(const RecordingMessageBox&) = delete;

    // The next answers, in order.
    void Answer(std::initializer_list<int> AAnswers);
    QList<Box> Boxes() const;

private:
    class FrontEnd;
    std::shared_ptr<FrontEnd> FFrontEnd;
    std::shared_ptr<IMessageBoxFrontEnd> FPrevious;
};
