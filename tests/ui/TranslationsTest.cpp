/*
 * Checks that the message box buttons and the plain-text editor's context menu show Russian
 * captions. RussianTextsEnvironment is registered as a global gtest environment, so its set-up
 * runs before either test.
 */
#include "common/MessageBoxFlags.h"
#include "tests/ui/RussianTexts.h"
#include "ui/QtMessageBox.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The constant exists only so that AddGlobalTestEnvironment runs during static initialisation,
// before the tests start. gtest takes ownership of the environment object.
[[maybe_unused]] testing::Environment* const russian = testing::AddGlobalTestEnvironment(new RussianTextsEnvironment);

QString Plain(QString AText)
{
    // Strips the '&' mnemonic markers, so a caption such as "&Да" compares equal to "Да".
    return AText.remove(QLatin1Char('&'));
}

} // namespace

TEST(Translations, StandardButtonsReadRussian)
{
    struct Case {
        int Flags;
        QStringList Texts;
    };
    const Case cases[] = {
        {mbYesNo, {QStringLiteral("Да"), QStringLiteral("Нет")}},
        {mbOkCancel, {QStringLiteral("OK"), QStringLiteral("Отмена")}},
        {mbAbortRetryIgnore, {QStringLiteral("Прервать"), QStringLiteral("Повторить"), QStringLiteral("Пропустить")}},
    };
    for (const Case& c : cases) {
        QMessageBox box;
        TQtMessageBox::Prepare(box, QStringLiteral("ClientUpdater"), QStringLiteral("?"), c.Flags);
        QStringList texts;
        for (QAbstractButton* button : box.buttons())
            texts << Plain(button->text());
        // Both lists are sorted so that the comparison ignores the order in which box.buttons()
        // returns the buttons.
        texts.sort();
        QStringList expected = c.Texts;
        expected.sort();
        EXPECT_EQ(texts, expected);
    }
}

TEST(Translations, TextContextMenuReadsRussian)
{
    QPlainTextEdit edit;
    edit.setPlainText(QStringLiteral("текст"));
    edit.selectAll();
    // createStandardContextMenu hands ownership of the menu to the caller, and the unique_ptr
    // deletes it.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << Plain(action->text()).section(QLatin1Char('\t'), 0, 0);
    EXPECT_TRUE(texts.contains(QStringLiteral("Копировать"))) << texts.join(", ").toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Выделить всё"))) << texts.join(", ").toStdString();
    // Any run of three Latin letters counts as an untranslated caption.
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3}")))) << text.toStdString();
}
