// The text forms of metadata and dataset fetch: the list encoding, the reply read by attribute
// search and CDATA extraction, the payload split, the currency text and the two metadata forms.

#include "server/DatasetFetch.h"
#include "server/NServerMetadata.h"

#include "platform/Variant.h"

#include "support/QtPrinters.h"
#include "support/RaisedError.h"

#include <gtest/gtest.h>

namespace {

// Name becomes the test instance name via the generator lambda, Value is the input to
// EncodeFetchList, and Text is its expected output.
struct ListRow {
    const char* Name;
    QVariant Value;
    QString Text;
};

class FetchListEncoding : public testing::TestWithParam<ListRow> {};

TEST_P(FetchListEncoding, EscapesAndJoins)
{
    EXPECT_EQ(EncodeFetchList(GetParam().Value), GetParam().Text);
}

// An invalid variant, Null and an empty list all encode as "emptyArray". Inside a value, ';' and
// '\' each get a backslash, and values are joined by ';'. In "x\r\ny" the carriage return passes
// unchanged and only the line feed is escaped. A trailing empty value leaves a trailing ';'. A
// non-list value is one value, so its ';' is escaped.
INSTANTIATE_TEST_SUITE_P(Rows, FetchListEncoding,
    testing::Values(ListRow {"Empty", QVariant(), QStringLiteral("emptyArray")},
        ListRow {"Null", Variant::Null(), QStringLiteral("emptyArray")},
        ListRow {"NoElements", QVariantList(), QStringLiteral("emptyArray")},
        ListRow {"SemicolonThenBackslash", QVariantList {QStringLiteral("a;b"), QStringLiteral("c\\d")},
            QStringLiteral("a\\;b;c\\\\d")},
        ListRow {"LineFeedCarriageReturnKept", QVariantList {QStringLiteral("x\r\ny")}, QStringLiteral("x\r\\\ny")},
        ListRow {"EmptyLastValue", QVariantList {QStringLiteral("a"), QString()}, QStringLiteral("a;")},
        ListRow {"Numbers", QVariantList {1, 25}, QStringLiteral("1;25")},
        ListRow {"NotAnArray", QStringLiteral("one;value"), QStringLiteral("one\\;value")}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The payload is row by row (lines, fields split by ';'), but the result is field-major,
// rows[field][row]. So with 3 fields and 2 rows, "a;b;c\nd;e;f\n" becomes {a,d}, {b,e}, {c,f}.
TEST(FetchPayload, TwoRowsOfThreeFieldsFillAThreeByTwoTable)
{
    const TNStringMatrix rows = SplitFetchRows(QStringLiteral("a;b;c\nd;e;f\n"), 3, 2);
    EXPECT_EQ(rows, TNStringMatrix({{"a", "d"}, {"b", "e"}, {"c", "f"}}));
}

TEST(FetchPayload, AFinalRowWithoutItsLineFeedLeavesItsLastValueEmpty)
{
    // A value is stored only when its ';' or line feed is read, so the unterminated "f" is lost
    // and its cell keeps its empty default.
    const TNStringMatrix rows = SplitFetchRows(QStringLiteral("a;b;c\nd;e;f"), 3, 2);
    EXPECT_EQ(rows, TNStringMatrix({{"a", "d"}, {"b", "e"}, {"c", ""}}));
}

TEST(FetchPayload, BackslashMakesTheNextCharacterLiteralAndCarriageReturnsVanish)
{
    // Trace: "1\;2" gives "1;2", "x\\y" gives "x\y", and the bare carriage return is dropped
    // before the line feed ends row 0. "line\<LF>feed" keeps its line feed, and a backslash before
    // a carriage return keeps it as "\r".
    const TNStringMatrix rows = SplitFetchRows(QStringLiteral("1\\;2;x\\\\y\r\nline\\\nfeed;\\\r\n"), 2, 2);
    EXPECT_EQ(rows, TNStringMatrix({{"1;2", "line\nfeed"}, {"x\\y", "\r"}}));
}

TEST(FetchPayload, ValuesBeyondTheAnnouncedSizeAreDroppedAndMissingOnesStayEmpty)
{
    // Row 0 keeps a and b and drops c and d beyond 2 fields. Row 1 fills only field 0. Row 2 ("f")
    // is beyond 2 rows and is dropped. For a list, a line feed also separates values, so h3 is the
    // third value and is dropped. Empty text still gives the announced number of empty values.
    EXPECT_EQ(SplitFetchRows(QStringLiteral("a;b;c;d\ne\nf\n"), 2, 2), TNStringMatrix({{"a", "e"}, {"b", ""}}));
    EXPECT_EQ(SplitFetchList(QStringLiteral("h1;h2\nh3\n"), 2), TNStringArray({"h1", "h2"}));
    EXPECT_EQ(SplitFetchList(QString(), 3), TNStringArray({"", "", ""}));
    EXPECT_EQ(SplitFetchRows(QString(), 2, 0), TNStringMatrix({{}, {}}));
}

// Wraps the given attribute text and child elements in one DATASETFETCH element.
QString Reply(const QString& AAttributes, const QString& AChildren)
{
    return QStringLiteral("<DATASETFETCH ") + AAttributes + QLatin1Char('>') + AChildren + QStringLiteral("</DATASETFETCH>");
}

// Attributes of a valid reply: fieldCount by rowCount sizes Result, headerCount and deletedCount
// size the two lists, and dataVersion is a currency text.
const QString Counts = QStringLiteral("recordCount=\"10\" fieldCount=\"2\" rowCount=\"2\" headerCount=\"2\" "
                                      "deletedCount=\"1\" dataVersion=\"12.5\" finished=\"1\"");

TEST(FetchReply, ReadsCountsVersionAndThePayloadsOfAllThreeParts)
{
    const TNFetchReply reply = ReadFetchReply(Reply(Counts,
        QStringLiteral("<HEADER><![CDATA[Итого;5\n]]></HEADER><DELETED><![CDATA[7\n]]></DELETED>"
                       "<RESULT><![CDATA[1;a&b\n2;]]>&lt;x&gt;<![CDATA[\n]]></RESULT>")));
    EXPECT_EQ(reply.recordCount, 10);
    // dataVersion is read as currency with four implied decimals: 12.5 × 10000 = 125000.
    EXPECT_EQ(reply.dataVersion, TCurrency {125000});
    EXPECT_TRUE(reply.finished);
    EXPECT_EQ(reply.Header, TNStringArray({"Итого", "5"}));
    EXPECT_EQ(reply.Deleted, TNStringArray({"7"}));
    // Between two CDATA sections the characters count with their references decoded.
    EXPECT_EQ(reply.Result, TNStringMatrix({{"1", "2"}, {"a&b", "<x>"}}));
}

TEST(FetchReply, AMissingPayloadGivesEmptyTextsOfTheAnnouncedSize)
{
    // With no payload elements the sizes still come from the counts: a 2×2 result, 2 header values
    // and 1 deleted value, all empty.
    const TNFetchReply reply = ReadFetchReply(Reply(Counts, QString()));
    EXPECT_EQ(reply.Result, TNStringMatrix({{"", ""}, {"", ""}}));
    EXPECT_EQ(reply.Header, TNStringArray({"", ""}));
    EXPECT_EQ(reply.Deleted, TNStringArray({""}));
}

struct BrokenReplyRow {
    const char* Name;
    QString Text;
    QString Message;
};

class BrokenFetchReply : public testing::TestWithParam<BrokenReplyRow> {};

TEST_P(BrokenFetchReply, RaisesTheExtractorsError)
{
    // Reading the row's text must raise an error whose message, as returned by MessageOf, equals
    // the row's Message.
    EXPECT_EQ(MessageOf([&] { ReadFetchReply(GetParam().Text); }), GetParam().Message);
}

// The same message (carriage return included) covers a missing required attribute and text that is
// not XML at all.
const QString NoCounts = QStringLiteral("XMLPr.ExtractVal:\rXML format error!");
// Attribute errors quote the offending text or name the count. Broken CDATA, unterminated
// references and unexpected child elements give only "Invalid XML format". Oversized counts are
// refused from the counts alone.
INSTANTIATE_TEST_SUITE_P(Rows, BrokenFetchReply,
    testing::Values(
        BrokenReplyRow {"NoFinished", Reply(QString(Counts).remove(QStringLiteral(" finished=\"1\"")), QString()), NoCounts},
        BrokenReplyRow {"NotXmlAtAll", QStringLiteral("job started:12"), NoCounts},
        BrokenReplyRow {"CountNotANumber", Reply(QString(Counts).replace(QStringLiteral("rowCount=\"2\""),
            QStringLiteral("rowCount=\"two\"")), QString()), QStringLiteral("'two' is not a valid integer value")},
        BrokenReplyRow {"NegativeCount", Reply(QString(Counts).replace(QStringLiteral("fieldCount=\"2\""),
            QStringLiteral("fieldCount=\"-2\"")), QString()), QStringLiteral("'-2' is not a valid count of fieldCount")},
        BrokenReplyRow {"VersionNotANumber", Reply(QString(Counts).replace(QStringLiteral("12.5"),
            QStringLiteral("1e3")), QString()), QStringLiteral("'1e3' is not a valid floating point value")},
        BrokenReplyRow {"UnclosedCData", Reply(Counts, QStringLiteral("<RESULT><![CDATA[1;2\n</RESULT>")),
            QStringLiteral("Invalid XML format")},
        BrokenReplyRow {"ReferenceWithoutSemicolon", Reply(Counts, QStringLiteral("<RESULT><![CDATA[1]]>&amp</RESULT>")),
            QStringLiteral("Invalid XML format")},
        BrokenReplyRow {"NoClosingTag", Reply(Counts, QStringLiteral("<RESULT><![CDATA[1;2\n]]><X/></RESULT>")),
            QStringLiteral("Invalid XML format")},
        BrokenReplyRow {"HugeTable", Reply(QString(Counts).replace(QStringLiteral("fieldCount=\"2\" rowCount=\"2\""),
            QStringLiteral("fieldCount=\"100000\" rowCount=\"100000\"")), QString()),
            QStringLiteral("A fetched chunk of 100000 fields by 100000 rows is too large")},
        // Counts a list can hold, but no reply of this size: refused before 1.6 billion cells
        // (or 100 million header values) are made for nothing.
        BrokenReplyRow {"CountsBeyondThePayload", Reply(QString(Counts).replace(QStringLiteral("fieldCount=\"2\" rowCount=\"2\""),
            QStringLiteral("fieldCount=\"40000\" rowCount=\"40000\"")), QStringLiteral("<RESULT><![CDATA[1;2\n]]></RESULT>")),
            QStringLiteral("A fetched chunk of 40000 fields by 40000 rows is too large")},
        BrokenReplyRow {"HeaderCountBeyondThePayload", Reply(QString(Counts).replace(QStringLiteral("headerCount=\"2\""),
            QStringLiteral("headerCount=\"100000000\"")), QString()),
            QStringLiteral("A fetched list of 100000000 values is too large")}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(CurrencyText, RoundTripsFourDecimalsExactly)
{
    // The text is the integer value divided by 10000 with trailing zeros dropped: 125000 gives
    // "12.5" and -1 gives "-0.0001". The qint64 limits must also round-trip exactly.
    const std::pair<QString, qint64> rows[] = {{QStringLiteral("0"), 0}, {QStringLiteral("12.5"), 125000},
        {QStringLiteral("-0.0001"), -1}, {QStringLiteral("922337203685477.5807"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("-922337203685477.5808"), std::numeric_limits<qint64>::min()}};
    for (const auto& [text, value] : rows) {
        EXPECT_EQ(CurrToStr(TCurrency {value}), text);
        EXPECT_EQ(StrToCurr(text).Value, value) << text.toStdString();
    }
    // Parsing trims spaces and accepts a leading plus and trailing zeros: " +7.50 " gives 75000.
    EXPECT_EQ(StrToCurr(QStringLiteral(" +7.50 ")).Value, 75000);
    // Rejected: empty text, a lone dot, five decimals, one unit above the maximum, a comma and a
    // doubled sign, each with a message quoting the input.
    for (const QString& bad : {QStringLiteral(""), QStringLiteral("."), QStringLiteral("1.23456"),
             QStringLiteral("922337203685477.5808"), QStringLiteral("1,5"), QStringLiteral("--1")})
        EXPECT_EQ(MessageOf([&] { StrToCurr(bad); }), QStringLiteral("'%1' is not a valid floating point value").arg(bad));
}

TEST(ServerMetadata, XmlAndVariantFormsGiveEqualRecords)
{
    TNServerMetadata fromXml;
    fromXml.LoadFromXML(QStringLiteral(
        "<METADATA><FIELDS><f type=\"2\" name=\"ID\" len=\"4\" scale=\"0\"/><f type=\"0\" name=\"NAME\" len=\"80\" scale=\"0\"/>"
        "<f type=\"3\" name=\"SUM\" len=\"19\" scale=\"4\"/></FIELDS><Header/>"
        "<params><p type=\"1\" name=\"FROM\" len=\"8\" scale=\"0\"/></params></METADATA>"));
    TNServerMetadata fromVariant;
    // The variant form is three groups (fields, header, params), each holding four parallel lists:
    // types, names, lengths and scales.
    fromVariant.LoadFromVariant(QVariantList {
        QVariantList {QVariantList {2, 0, 3}, QVariantList {"ID", "NAME", "SUM"}, QVariantList {4, 80, 19},
            QVariantList {0, 0, 4}},
        QVariantList {QVariantList {}, QVariantList {}, QVariantList {}, QVariantList {}},
        QVariantList {QVariantList {1}, QVariantList {"FROM"}, QVariantList {8}, QVariantList {0}}});
    EXPECT_EQ(fromXml, fromVariant);
    ASSERT_EQ(fromXml.Fields.size(), 3u);
    // Type code 3 becomes dtCurrency and keeps length 19 and scale 4.
    EXPECT_EQ(fromXml.Fields[2], (TNServerFieldDef {QStringLiteral("SUM"), dtCurrency, 19, 4}));
    EXPECT_TRUE(fromXml.Header.empty());
    // Type code 1 becomes dtDateTime.
    EXPECT_EQ(fromXml.Params[0].DataType, dtDateTime);
}

TEST(ServerMetadata, AMissingGroupRaisesTheXmlRoutinesError)
{
    TNServerMetadata metadata;
    // A missing group raises rather than loading as empty; here the header group is absent.
    EXPECT_EQ(MessageOf([&] { metadata.LoadFromXML(QStringLiteral("<M><fields/><params/></M>")); }),
        "XML format error: child node with name \"header\" not found");
}

} // namespace
