// The plain "get_file" reply read without the XML parser: the one form is read, anything a
// parser would read differently is left to the parser.

#include "engine/ChunkReply.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

TEST(ChunkReply, ReadsThePlainForm)
{
    const QString reply = QStringLiteral(
        "<CLIENTUPDATE part_size=\"100000\" finished=\"False\" time=\"2026-12-15T10:00:01.999\"><FILE>YWJj</FILE></CLIENTUPDATE>");
    TChunkReplyView view;
    ASSERT_TRUE(ReadPlainChunkReply(reply, view));
    EXPECT_EQ(view.PartSize, u"100000");
    EXPECT_EQ(view.Finished, u"False");
    EXPECT_EQ(view.Time, u"2026-12-15T10:00:01.999");
    EXPECT_EQ(view.Data, u"YWJj");

    ASSERT_TRUE(ReadPlainChunkReply(QStringLiteral(
        "<CLIENTUPDATE part_size=\"0\" finished=\"True\" time=\"\"><FILE></FILE></CLIENTUPDATE>"), view));
    EXPECT_TRUE(view.Data.isEmpty());
    EXPECT_TRUE(view.Time.isEmpty());
}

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
    for (const char* reply : replies) {
        TChunkReplyView view;
        EXPECT_FALSE(ReadPlainChunkReply(QString::fromUtf8(reply), view)) << reply;
    }
    // A value beyond ASCII, which a parser would read from its encoding.
    TChunkReplyView view;
    EXPECT_FALSE(ReadPlainChunkReply(QStringLiteral(
        "<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"дата\"><FILE>YWJj</FILE></CLIENTUPDATE>"), view));
}

} // namespace
