// The plain "get_file" reply read without the XML parser: the one form is read, anything a
// parser would read differently is left to the parser.

#include "engine/ChunkReply.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

namespace {

// The single accepted form is read into both view kinds: the QString reader and the byte reader
// give each attribute and the FILE body as the raw text between the quotes or tags, with nothing
// converted.
TEST(ChunkReply, ReadsThePlainForm)
{
    // The attributes come in the order part_size, finished, time, followed by one FILE element
    // holding Base64, with no white space outside the tags.
    const QString reply = QStringLiteral(
        "<CLIENTUPDATE part_size=\"100000\" finished=\"False\" time=\"2026-12-15T10:00:01.999\"><FILE>YWJj</FILE></CLIENTUPDATE>");
    // The same view is reused for the second reply, so each of its fields must be overwritten by
    // that read.
    TChunkReplyView view;
    ASSERT_TRUE(ReadPlainChunkReply(reply, view));
    EXPECT_EQ(view.PartSize, u"100000");
    EXPECT_EQ(view.Finished, u"False");
    EXPECT_EQ(view.Time, u"2026-12-15T10:00:01.999");
    EXPECT_EQ(view.Data, u"YWJj");

    // An empty time and an empty FILE body still make the plain form: they read as empty values
    // and are not refused.
    ASSERT_TRUE(ReadPlainChunkReply(QStringLiteral(
        "<CLIENTUPDATE part_size=\"0\" finished=\"True\" time=\"\"><FILE></FILE></CLIENTUPDATE>"), view));
    EXPECT_TRUE(view.Data.isEmpty());
    EXPECT_TRUE(view.Time.isEmpty());

    // The byte reader takes the UTF-8 bytes of the same text, and its fields compare as plain byte
    // strings.
    const QByteArray bytes = reply.toUtf8();
    TChunkReplyBytesView bytesView;
    ASSERT_TRUE(ReadPlainChunkReply(bytes, bytesView));
    EXPECT_EQ(bytesView.PartSize, "100000");
    EXPECT_EQ(bytesView.Finished, "False");
    EXPECT_EQ(bytesView.Time, "2026-12-15T10:00:01.999");
    EXPECT_EQ(bytesView.Data, "YWJj");
}

// One reply paired with the data its decoding must give.
struct DecodeCase {
    const char* Reply;
    // Null when the reply must be refused.
    const char* Data;
};

// The reply's bytes become the chunk's data in their own buffer, with the attributes read
// before the decoding overwrites them; a text that is no Base64 is refused.
TEST(ChunkReply, DecodesThePlainFormInItsOwnBuffer)
{
    // 100000 'z' plus "tail" makes 100004 bytes, matching part_size, and its Base64 is 133340
    // characters, so the in-place decoding runs over a buffer much larger than the small cases.
    const QByteArray large = QByteArray(100000, 'z') + "tail";
    const QByteArray largeReply = "<CLIENTUPDATE part_size=\"100004\" finished=\"False\" time=\"2026-12-15T10:00:01.999\"><FILE>"
                                  + large.toBase64() + "</FILE></CLIENTUPDATE>";
    // Accepted: a full quad "YWJj" gives "abc", the padded "YWI=" gives "ab", a CR LF inside the
    // Base64 is passed over, and an empty body gives empty data. Refused: a non-Base64 character,
    // padding after a full quad, a CDATA section, bytes beyond ASCII in the body, and a space
    // after the closing tag.
    const DecodeCase cases[] = {
        {"<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"t\"><FILE>YWJj</FILE></CLIENTUPDATE>", "abc"},
        {"<CLIENTUPDATE part_size=\"2\" finished=\"True\" time=\"t\"><FILE>YWI=</FILE></CLIENTUPDATE>", "ab"},
        {"<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"t\"><FILE>YW\r\nJj</FILE></CLIENTUPDATE>", "abc"},
        {"<CLIENTUPDATE part_size=\"0\" finished=\"True\" time=\"\"><FILE></FILE></CLIENTUPDATE>", ""},
        {"<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"t\"><FILE>YW*j</FILE></CLIENTUPDATE>", nullptr},
        {"<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"t\"><FILE>YWJj=</FILE></CLIENTUPDATE>", nullptr},
        {"<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"t\"><FILE><![CDATA[YWJj]]></FILE></CLIENTUPDATE>", nullptr},
        {"<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"t\"><FILE>YWJ\xC4\xA3</FILE></CLIENTUPDATE>", nullptr},
        {"<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"t\"><FILE>YWJj</FILE></CLIENTUPDATE> ", nullptr},
    };
    // Each reply gets its own QByteArray, which DecodePlainChunkReply rewrites into the decoded
    // data when it succeeds.
    for (const DecodeCase& c : cases) {
        QByteArray reply = c.Reply;
        QString partSize, finished, time;
        const bool ok = DecodePlainChunkReply(reply, partSize, finished, time);
        // Success must match exactly the cases whose Data is not null.
        EXPECT_EQ(ok, c.Data != nullptr) << c.Reply;
        // Every accepted case carries finished="True", which must still be read correctly after
        // the buffer has been overwritten.
        if (ok && c.Data) {
            EXPECT_EQ(reply, QByteArray(c.Data)) << c.Reply;
            EXPECT_EQ(finished, u"True");
        }
    }
    // The attributes of the large reply must come out intact even though the decoding overwrites
    // the bytes they were read from.
    QByteArray reply = largeReply;
    QString partSize, finished, time;
    ASSERT_TRUE(DecodePlainChunkReply(reply, partSize, finished, time));
    EXPECT_TRUE(reply == large);
    EXPECT_EQ(partSize, u"100004");
    EXPECT_EQ(finished, u"False");
    EXPECT_EQ(time, u"2026-12-15T10:00:01.999");
}

// Each reply here is one a parser could read differently from the plain reading: a trailing
// newline, a leading space, an XML declaration, reordered or single-quoted attributes, a character
// reference, a tab, an extra attribute or element, a cut or wrong closing tag, a wrapping element,
// or an unclosed quote.
TEST(ChunkReply, LeavesEveryOtherFormToTheParser)
{
    const char* replies[] = {
        "",
        "<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"t\"><FILE>YWJj</FILE></CLIENTUPDATE>\n",
        " <CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"t\"><FILE>YWJj</FILE></CLIENTUPDATE>",
        "<?xml version=\"1.0\"?><CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"t\"><FILE>YWJj</FILE></CLIENTUPDATE>",
        "<CLIENTUPDATE finished=\"True\" part_size=\"3\" time=\"t\"><FILE>YWJj</FILE></CLIENTUPDATE>",
        "<CLIENTUPDATE part_size='3' finished=\"True\" time=\"t\"><FILE>YWJj</FILE></CLIENTUPDATE>",
        "<CLIENTUPDATE part_size=\"&#51;\" finished=\"True\" time=\"t\"><FILE>YWJj</FILE></CLIENTUPDATE>",
        "<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"a\tb\"><FILE>YWJj</FILE></CLIENTUPDATE>",
        "<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"t\" extra=\"1\"><FILE>YWJj</FILE></CLIENTUPDATE>",
        "<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"t\"><FILE>YWJj</FILE><HINTS>x</HINTS></CLIENTUPDATE>",
        "<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"t\"><FILE>YWJj</FILE></CLIENTUPDAT",
        "<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"t\"><FILE>YWJj</FILE></TASK>",
        "<TASK><CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"t\"><FILE>YWJj</FILE></CLIENTUPDATE></TASK>",
        "<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"t><FILE>YWJj</FILE></CLIENTUPDATE>",
    };
    // All three readers must refuse every one of these replies.
    for (const char* reply : replies) {
        TChunkReplyView view;
        EXPECT_FALSE(ReadPlainChunkReply(QString::fromUtf8(reply), view)) << reply;
        TChunkReplyBytesView bytesView;
        EXPECT_FALSE(ReadPlainChunkReply(QByteArrayView(reply), bytesView)) << reply;
        QByteArray bytes = reply;
        QString partSize, finished, time;
        EXPECT_FALSE(DecodePlainChunkReply(bytes, partSize, finished, time)) << reply;
        // A refused reply must reach the parser with its bytes unchanged, so the decoder must not
        // write before it has accepted.
        EXPECT_EQ(bytes, QByteArray(reply)) << "a reply left to the parser is left as it came";
    }
    // A value beyond ASCII, which a parser would read from its encoding.
    const QString beyond = QStringLiteral(
        "<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"дата\"><FILE>YWJj</FILE></CLIENTUPDATE>");
    // The time value is Cyrillic, and it is refused by the text reader and, as UTF-8 bytes, by the
    // byte reader and the decoder.
    TChunkReplyView view;
    EXPECT_FALSE(ReadPlainChunkReply(beyond, view));
    TChunkReplyBytesView bytesView;
    EXPECT_FALSE(ReadPlainChunkReply(beyond.toUtf8(), bytesView));
    QByteArray bytes = beyond.toUtf8();
    QString partSize, finished, time;
    EXPECT_FALSE(DecodePlainChunkReply(bytes, partSize, finished, time));
}

} // namespace
