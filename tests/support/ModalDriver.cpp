#include "support/ModalDriver.h"

#include <QtTest/QTest>

bool TabTo(QWidget& AWindow, QWidget* AButton)
{
    AWindow.activateWindow();
    if (!QTest::qWaitForWindowActive(&AWindow))
        return false;
    // Forwards first, then backwards, as a user would; a bounded number of presses each way.
    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        for (int i = 0; i < 20 && QApplication::focusWidget() != AButton; ++i)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &AWindow, key,
                            key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    }
    return QApplication::focusWidget() == AButton;
}
