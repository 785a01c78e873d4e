/*
 * A process-wide text clipboard that forwards writes, reads and clears to Qt's system clipboard
 * when a GUI application exists, and otherwise ignores writes and reads as empty. Open and Close
 * only keep a nesting count that IsOpen reports.
 */
#include "ui/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

QClipboard* SystemClipboard()
{
    // Without a GUI application (a console run) there is no clipboard to talk to.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

} // namespace

void TNClipboard::Open()
{
    ++FOpenCount;
}

void TNClipboard::Close()
{
    // A Close without a matching Open leaves the count at zero instead of making it negative.
    if (FOpenCount > 0)
        --FOpenCount;
}

void TNClipboard::SetAsText(const QString& AText)
{
    if (QClipboard* clipboard = SystemClipboard())
        clipboard->setText(AText);
}

QString TNClipboard::AsText() const
{
    QClipboard* clipboard = SystemClipboard();
    return clipboard ? clipboard->text() : QString();
}

void TNClipboard::Clear()
{
    if (QClipboard* clipboard = SystemClipboard())
        clipboard->clear();
}

TNClipboard& Clipboard()
{
    // A function-local static is built on the first call and is the same object for every caller
    // afterwards.
    static TNClipboard clipboard;
    return clipboard;
}
