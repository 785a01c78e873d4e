#pragma once
// Drives a modal dialog that a call is about to show: once a visible modal widget of type T
// appears, AAct gets it (to inspect it and press a key or a button). Call before the call that
// runs the dialog.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

template <typename T>
void WhenModalShows(std::function<void(T&)> AAct)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, AAct] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        AAct(*dialog);
    });
    timer->start();
}

// Moves the focus with real Tab (then Shift+Tab) key presses, as a user would, until AButton has it; false when
// it never does. The window must be active, so the keys go where the user's would.
bool TabTo(QWidget& AWindow, QWidget* AButton);
