/*
 * Checks that Cyrillic text written through Clipboard reaches the system clipboard unchanged. It
 * also checks that text put there directly through Qt is read back by AsText, and that Clear
 * leaves AsText returning an empty string.
 */
#include "support/QtPrinters.h"
#include "ui/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

TEST(Clipboard, RussianTextTravelsAsUnicodeThroughTheSystemClipboard)
{
    const QString text = QString::fromUtf8("Ошибка при создании COM-объекта: «тест» №1");
    Clipboard().Open();
    Clipboard().SetAsText(text);
    Clipboard().Close();
    EXPECT_FALSE(Clipboard().IsOpen());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);

    QGuiApplication::clipboard()->setText(QString::fromUtf8("из другого окна"));
    EXPECT_EQ(Clipboard().AsText(), QString::fromUtf8("из другого окна"));
    Clipboard().Clear();
    EXPECT_EQ(Clipboard().AsText(), QString());
}

} // namespace
