#pragma once
// The message box as a Qt dialog: the flags' icon and buttons, the flags' default button, the
// answer of the button pressed. Escape or closing the window answers Cancel, or No when there is
// no Cancel; an OK-only box answers OK. Called from another thread, it shows the box on the main
// thread and waits for the answer.

#include "common/MessageBox.h"

class QMessageBox;

class TQtMessageBox : public IMessageBoxFrontEnd {
public:
    int Show(const QString& ACaption, const QString& AText, int AFlags) override;

    // Builds the dialog without showing it (the answer is AnswerOf(box, box.exec())).
    static void Prepare(QMessageBox& ABox, const QString& ACaption, const QString& AText, int AFlags);
    static int AnswerOf(const QMessageBox& ABox);
};
