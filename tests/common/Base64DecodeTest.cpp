// The table Base64 decoder of the download path: what it accepts and refuses, beside Qt's
// decoder as the reference.

#include "common/Base64Decode.h"

#include "support/QtPrinters.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Through every form of the decoder, which must agree: from bytes, from UTF-16, and in place
// inside a reply-like buffer whose text starts after a head of some length and is followed by
// what is no Base64 (so that reading past the range would show).
QByteArray Decode(const QByteArray& AText, bool* AOk = nullptr)
{
    QByteArray out;
    const bool ok = DecodeBase64(AText.constData(), static_cast<size_t>(AText.size()), out);
    QByteArray wide;
    const bool wideOk = DecodeBase64(QString::fromLatin1(AText), wide);
    EXPECT_EQ(wideOk, ok) << AText.toStdString();
    if (ok && wideOk) {
        EXPECT_EQ(wide, out) << AText.toStdString();
    }
    for (const QByteArray& head : {QByteArray(), QByteArray("<A b=\"1\"><F>"), QByteArray(67, 'Q')}) {
        QByteArray buffer = head + AText + "</F>*";
        const bool inPlaceOk = DecodeBase64InPlace(buffer, head.size(), AText.size());
        EXPECT_EQ(inPlaceOk, ok) << head.size() << " " << AText.toStdString();
        if (ok && inPlaceOk) {
            EXPECT_EQ(buffer, out) << head.size() << " " << AText.toStdString();
        }
    }
    if (AOk)
        *AOk = ok;
    return ok ? out : QByteArray("<refused>");
}

TEST(Base64Decode, AgreesWithQtOnEveryLengthAndLineBreaks)
{
    QRandomGenerator generator(7);
    for (int size = 0; size < 300; ++size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& c : bytes)
            c = static_cast<char>(generator.bounded(256));
        const QByteArray encoded = bytes.toBase64();
        EXPECT_EQ(Decode(encoded), bytes) << size;
        EXPECT_EQ(Decode(bytes.toBase64(QByteArray::OmitTrailingEquals)), bytes) << size;
        // Line breaks every 76 characters, as some servers write them.
        QByteArray wrapped;
        for (qsizetype i = 0; i < encoded.size(); i += 76)
            wrapped += encoded.mid(i, 76) + "\r\n";
        EXPECT_EQ(Decode(wrapped), bytes) << size;
    }
}

TEST(Base64Decode, RefusesWhatIsNotBase64)
{
    for (const char* text : {"YW*j", "YWJj=ZGVm", "YQ===", "Y", "YWJjZ", "YWJj\x01"}) {
        bool ok = true;
        Decode(text, &ok);
        EXPECT_FALSE(ok) << text;
    }
}

// Long texts go through the block decoder: a stranger at any place of any block is refused,
// and a blank or padding anywhere hands over to the table decoder without losing a character.
TEST(Base64Decode, LongTextsWithAStrangerOrABlankAnywhere)
{
    QRandomGenerator generator(11);
    QByteArray bytes(150, Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(generator.bounded(256));
    const QByteArray encoded = bytes.toBase64();
    ASSERT_EQ(encoded.size(), 200);
    for (int place = 0; place < encoded.size(); ++place) {
        for (char stranger : {'*', '-', '_', '@', '[', '`', '{', ':', '\x80', '\xFF', '\0', '='}) {
            if (stranger == '=' && place == encoded.size() - 1)
                continue; // a padded end, which is Base64
            QByteArray text = encoded;
            text[place] = stranger;
            bool ok = true;
            Decode(text, &ok);
            EXPECT_FALSE(ok) << place << " " << int(stranger);
        }
        QByteArray blank = encoded;
        blank.insert(place, place % 2 ? "\r\n" : " ");
        EXPECT_EQ(Decode(blank), bytes) << place;
    }
}

TEST(Base64Decode, InPlaceRefusesARangeOutsideTheBuffer)
{
    const QByteArray text = "xxYWJjxx";
    for (const auto& [from, length] : std::vector<std::pair<qsizetype, qsizetype>>{{-1, 4}, {2, -1}, {5, 4}, {0, 9}, {9, 0}}) {
        QByteArray buffer = text;
        EXPECT_FALSE(DecodeBase64InPlace(buffer, from, length)) << from << " " << length;
    }
    QByteArray buffer = text;
    ASSERT_TRUE(DecodeBase64InPlace(buffer, 2, 4));
    EXPECT_EQ(buffer, "abc");
    buffer = text;
    ASSERT_TRUE(DecodeBase64InPlace(buffer, 8, 0));
    EXPECT_EQ(buffer, "");
}

TEST(Base64Decode, RefusesCharactersBeyondLatin1WhoseLowByteIsOfTheAlphabet)
{
    QByteArray out;
    // U+0163 and U+0141 end in the bytes of "c" and "A".
    for (const QString& text : {QStringLiteral("YWJ") + QChar(0x0163), QChar(0x0141) + QStringLiteral("AAA"),
             QStringLiteral("YWJjZGVmZ2hp") + QChar(0x0141) + QStringLiteral("A==")})
        EXPECT_FALSE(DecodeBase64(text, out)) << text.toStdString();
    EXPECT_TRUE(DecodeBase64(QStringLiteral("YWJj"), out));
    EXPECT_EQ(out, "abc");
}

TEST(Base64Decode, ReusesTheBufferWithoutShrinkingIt)
{
    QByteArray out;
    const QByteArray large = QByteArray(100000, 'x').toBase64();
    ASSERT_TRUE(DecodeBase64(large.constData(), static_cast<size_t>(large.size()), out));
    const qsizetype capacity = out.capacity();
    ASSERT_TRUE(DecodeBase64("YWJj", 4, out));
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(out.capacity(), capacity);
}

} // namespace
