#include "support/ModalDriver.h"

#include <QtTest/QTest>

bool TabTo(QWidget& AWindow, QWidget* AButton)
{
    AWindow.activateWindow();
    if (!QTest::qWaitForWindowActive(&AWindow))
        return false;
    // More presses than the window has stops: the focus went round without reaching it.
    for (int i = 0; i < 20 && QApplication::focusWidget() != AButton; ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &AWindow, Qt::Key_Tab);
    return QApplication::focusWidget() == AButton;
}
