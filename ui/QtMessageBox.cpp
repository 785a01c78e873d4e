#include "ui/QtMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace {

QMessageBox::StandardButton StandardButtonOf(int AAnswer)
{
    switch (AAnswer) {
    case idOk:
        return QMessageBox::Ok;
    case idCancel:
        return QMessageBox::Cancel;
    case idAbort:
        return QMessageBox::Abort;
    case idRetry:
        return QMessageBox::Retry;
    case idIgnore:
        return QMessageBox::Ignore;
    case idYes:
        return QMessageBox::Yes;
    case idNo:
        return QMessageBox::No;
    default:
        return QMessageBox::NoButton;
    }
}

QMessageBox::Icon IconOf(int AFlags)
{
    switch (AFlags & mbIconMask) {
    case mbIconError:
        return QMessageBox::Critical;
    case mbIconQuestion:
        return QMessageBox::Question;
    case mbIconWarning:
        return QMessageBox::Warning;
    case mbIconInformation:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

int ShowOnThisThread(const QString& ACaption, const QString& AText, int AFlags)
{
    QMessageBox box;
    TQtMessageBox::Prepare(box, ACaption, AText, AFlags);
    box.exec();
    return TQtMessageBox::AnswerOf(box);
}

} // namespace

void TQtMessageBox::Prepare(QMessageBox& ABox, const QString& ACaption, const QString& AText, int AFlags)
{
    ABox.setWindowTitle(ACaption);
    // Texts may break lines with a lone CR (the lost-connection question does): Qt wants LF.
    QString text = AText;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Server texts may hold "<" and markup-like parts: they are shown as written, never as
    // rich text.
    ABox.setTextFormat(Qt::PlainText);
    ABox.setText(text);
    ABox.setIcon(IconOf(AFlags));
    ABox.setWindowModality(Qt::ApplicationModal);
    QList<int> buttons = MessageBoxButtons(AFlags);
    for (int id : buttons)
        ABox.addButton(StandardButtonOf(id));
    ABox.setDefaultButton(StandardButtonOf(MessageBoxDefaultAnswer(AFlags)));
    // Escape and the window's close button give the answer a user who backs out means.
    int escape = buttons.contains(idCancel) ? idCancel : buttons.contains(idNo) ? idNo : buttons.size() == 1 ? buttons.first() : 0;
    if (escape)
        ABox.setEscapeButton(StandardButtonOf(escape));
}

int TQtMessageBox::AnswerOf(const QMessageBox& ABox)
{
    static const int answers[] = {idOk, idCancel, idAbort, idRetry, idIgnore, idYes, idNo};
    // Dismissed by other means than a button (escape, the window's close button): the escape
    // button's answer.
    QAbstractButton* clicked = ABox.clickedButton() ? ABox.clickedButton() : ABox.escapeButton();
    for (int id : answers)
        if (clicked && ABox.standardButton(clicked) == StandardButtonOf(id))
            return id;
    // Closed without any of its buttons.
    return idCancel;
}

int TQtMessageBox::Show(const QString& ACaption, const QString& AText, int AFlags)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return ShowOnThisThread(ACaption, AText, AFlags);
    int answer = idCancel;
    QMetaObject::invokeMethod(
        app, [&] { return ShowOnThisThread(ACaption, AText, AFlags); }, Qt::BlockingQueuedConnection, &answer);
    return answer;
}
