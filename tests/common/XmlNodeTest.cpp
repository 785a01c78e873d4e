#include "common/XMLPr.h"
#include "common/XmlDom.h"
#include "platform/Exceptions.h"
#include "platform/Variant.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

TEST(XmlNode, WritesTheElementAloneWithAttributesInTheOrderSet)
{
    IXMLNode root = XMLPr::NewRoot(QStringLiteral("TASK"));
    root.SetAttribute(QStringLiteral("zeta"), QStringLiteral("1"));
    root.SetAttribute(QStringLiteral("alpha"), QStringLiteral("2"));
    root.SetAttribute(QStringLiteral("zeta"), QStringLiteral("3"));
    root.AppendElement(QStringLiteral("EMPTY"));
    XMLPr::SetCDATA(root, QStringLiteral("MESSAGE"), QStringLiteral("x"));
    EXPECT_EQ(root.Xml(), "<TASK zeta=\"3\" alpha=\"2\"><EMPTY/><MESSAGE><![CDATA[x]]></MESSAGE></TASK>");
}

class EscapedRoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(EscapedRoundTrip, AttributeTextAndCDataReadBackTheSame)
{
    const QString value = QString::fromUtf8(GetParam());
    IXMLNode root = XMLPr::NewRoot(QStringLiteral("R"));
    root.SetAttribute(QStringLiteral("v"), value);
    root.AppendElement(QStringLiteral("T")).AppendText(value);
    XMLPr::SetCDATA(root, QStringLiteral("C"), value);

    const QString xml = root.Xml();
    IXMLNode back = XMLPr::LoadRoot(xml);
    EXPECT_EQ(back.GetAttribute(u"v").toString(), value) << xml.toStdString();
    QString text;
    ASSERT_TRUE(XMLPr::TryGetChildValueStr(back, QStringLiteral("T"), text));
    EXPECT_EQ(text, value) << xml.toStdString();
    QVariant cdata;
    XMLPr::GetCDATA(back, QStringLiteral("C"), cdata);
    // CDATA content cannot escape a carriage return: the parser's line-end rule applies.
    QString expectedCData = value;
    expectedCData.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    EXPECT_EQ(cdata.toString(), expectedCData) << xml.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Values, EscapedRoundTrip,
                         testing::Values("plain", "a & b < c > d", "quote \" and ' apostrophe", "tab\there",
                                         "line\nfeed", "carriage\rreturn", "crlf\r\nend", "  blanks  ",
                                         "]]> in the middle ]]>", "&amp; already escaped", "Кириллица ©",
                                         "&#13;&#10; literal refs", "\n", " ", "\r\n\t ", ""));

TEST(XmlNode, AbsentAttributeIsNullAndEmptyAttributeIsText)
{
    IXMLNode root = XMLPr::LoadRoot(QStringLiteral("<R e=\"\"/>"));
    EXPECT_TRUE(Variant::IsNull(root.GetAttribute(u"missing")));
    QVariant empty = root.GetAttribute(u"e");
    EXPECT_FALSE(Variant::IsNull(empty));
    EXPECT_FALSE(Variant::IsEmpty(empty));
    EXPECT_EQ(empty.toString(), "");
}

struct AttributeLookupCase {
    QString Name;
    // Null when the attribute must not be found.
    QVariant Expected;
};

class AttributeLookup : public testing::TestWithParam<AttributeLookupCase> {};

// Every attribute reader finds the same attribute by the exact name, whatever the name holds, and
// reading into a string that already holds text leaves no trace of it nor of any copy of it.
TEST_P(AttributeLookup, EveryReaderAgrees)
{
    const QString longName = QString(70, u'n');
    IXMLNode root = XMLPr::LoadRoot(QStringLiteral("<R a=\"short\" ab=\"longer value\" NAME=\"upper\" имя=\"значение\" ")
                                    + longName + QStringLiteral("=\"long name\" e=\"\" u=\"Wert: Größe\"/>"));
    const AttributeLookupCase& c = GetParam();
    const bool present = !Variant::IsNull(c.Expected);

    const QVariant value = root.GetAttribute(c.Name);
    EXPECT_EQ(Variant::IsNull(value), !present);
    if (present) {
        EXPECT_EQ(value.toString(), c.Expected.toString());
    }
    EXPECT_EQ(root.HasAttribute(c.Name), present);

    for (const QString& before : {QString(), QStringLiteral("left over text of another length"), QStringLiteral("12345")}) {
        QString text = before;
        const QString copy = text;
        EXPECT_EQ(XMLPr::TryGetAttrStr(root, c.Name, text), present);
        EXPECT_EQ(text, present ? c.Expected.toString() : QString());
        EXPECT_EQ(copy, before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, AttributeLookup,
    testing::Values(AttributeLookupCase{QStringLiteral("a"), QStringLiteral("short")},
                    AttributeLookupCase{QStringLiteral("ab"), QStringLiteral("longer value")},
                    AttributeLookupCase{QStringLiteral("NAME"), QStringLiteral("upper")},
                    AttributeLookupCase{QStringLiteral("name"), Variant::Null()},
                    AttributeLookupCase{QStringLiteral("имя"), QStringLiteral("значение")},
                    AttributeLookupCase{QString(70, u'n'), QStringLiteral("long name")},
                    AttributeLookupCase{QString(69, u'n'), Variant::Null()},
                    AttributeLookupCase{QStringLiteral("e"), QString()},
                    AttributeLookupCase{QStringLiteral("u"), QStringLiteral("Wert: Größe")},
                    // A NUL must not end the name early and find "a".
                    AttributeLookupCase{QString::fromUtf16(u"a\0b", 3), Variant::Null()},
                    AttributeLookupCase{QString::fromUtf16(u"a\0", 2), Variant::Null()},
                    AttributeLookupCase{QString(), Variant::Null()},
                    AttributeLookupCase{QStringLiteral("missing"), Variant::Null()}));

// A reader asks each entry of a list for the same attributes; whatever order the entries hold
// them in, whatever order they are asked in, and whichever are missing, each answer is the
// entry's own. A fault in remembering where the last one was found shows as a value of the
// previous entry, a missed attribute or a wrong one.
TEST(XmlNode, AttributesReadInAnyOrderFromEachEntryOfAList)
{
    IXMLNode root = XMLPr::LoadRoot(QStringLiteral(
        "<L><F a=\"1\" b=\"2\" c=\"3\"/><F c=\"6\" b=\"5\" a=\"4\"/><F b=\"8\"/>"
        "<F ab=\"x\" a=\"9\" c=\"\" b=\"7\"/><F/><F a=\"10\" b=\"11\" c=\"12\"/></L>"));
    // The values of a, b and c per entry; "-" for a missing one.
    const QStringList expected[] = {{"1", "2", "3"}, {"4", "5", "6"}, {"-", "8", "-"},
                                    {"9", "7", ""}, {"-", "-", "-"}, {"10", "11", "12"}};
    const QString names[] = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}, {0, 0, 1, 1, 2, 2}, {2, 0, 2, 1}};
    for (const std::vector<int>& order : orders) {
        int entry = 0;
        QString text;
        for (const IXMLNode& file : XMLPr::ChildElements(root)) {
            ASSERT_LT(entry, 6);
            for (int k : order) {
                const QString& want = expected[entry][k];
                const bool found = XMLPr::TryGetAttrStr(file, names[k], text);
                EXPECT_EQ(found, want != u"-") << entry << " " << names[k].toStdString();
                EXPECT_EQ(text, want == u"-" ? QString() : want) << entry << " " << names[k].toStdString();
                EXPECT_EQ(file.HasAttribute(names[k]), want != u"-");
            }
            ++entry;
        }
        EXPECT_EQ(entry, 6);
    }
}

// A held name beyond ASCII is never taken for the asked name whose characters have the same
// numbers as its bytes, nor a held name for a longer or shorter asked one.
TEST(XmlNode, AttributeNamesCompareAsTextsNotAsBytes)
{
    // "Ã" in UTF-8 is C3 83; the asked name U+00C3 U+0083 has the same numbers.
    IXMLNode root = XMLPr::LoadRoot(QStringLiteral("<R Ã=\"1\" ab=\"2\" abc=\"3\"/>"));
    QString text;
    EXPECT_FALSE(XMLPr::TryGetAttrStr(root, QString::fromUtf16(u"\u00C3\u0083"), text));
    EXPECT_TRUE(XMLPr::TryGetAttrStr(root, QStringLiteral("Ã"), text));
    EXPECT_EQ(text, "1");
    EXPECT_TRUE(XMLPr::TryGetAttrStr(root, QStringLiteral("abc"), text));
    EXPECT_EQ(text, "3");
    EXPECT_TRUE(XMLPr::TryGetAttrStr(root, QStringLiteral("ab"), text));
    EXPECT_EQ(text, "2");
    EXPECT_FALSE(XMLPr::TryGetAttrStr(root, QStringLiteral("a"), text));
    EXPECT_FALSE(XMLPr::TryGetAttrStr(root, QStringLiteral("abcd"), text));
}

// Values of every length across the widths the reader copies at once, with a character beyond
// ASCII at each place (which must come back whole, not byte by byte).
TEST(XmlNode, AttributeValuesOfEveryLengthReadBackWhole)
{
    for (int length = 0; length <= 40; ++length) {
        for (int at = -1; at < length; ++at) {
            QString value;
            for (int i = 0; i < length; ++i)
                value += i == at ? QChar(u'é') : QChar(u'a' + i % 26);
            IXMLNode root = XMLPr::NewRoot(QStringLiteral("R"));
            root.SetAttribute(QStringLiteral("v"), value);
            IXMLNode back = XMLPr::LoadRoot(root.Xml());
            QString text = QStringLiteral("previous");
            ASSERT_TRUE(XMLPr::TryGetAttrStr(back, QStringLiteral("v"), text));
            ASSERT_EQ(text, value) << length << " " << at;
        }
    }
}

TEST(XmlNode, SetAttributeReplacesTheOneFoundByTheSameName)
{
    IXMLNode root = XMLPr::LoadRoot(QStringLiteral("<R имя=\"1\" a=\"2\"/>"));
    root.SetAttribute(QStringLiteral("имя"), QStringLiteral("3"));
    root.SetAttribute(QStringLiteral("a"), QStringLiteral("4"));
    root.SetAttribute(QStringLiteral("A"), QStringLiteral("5"));
    EXPECT_EQ(root.Xml(), QStringLiteral("<R имя=\"3\" a=\"4\" A=\"5\"/>"));
}

TEST(XmlNode, ANodeKeepsItsDocumentAlive)
{
    IXMLNode child;
    {
        IXMLNode root = XMLPr::LoadRoot(QStringLiteral("<R><C a=\"kept\"><![CDATA[v]]></C></R>"));
        child = XMLPr::GetChild(root, QStringLiteral("C"));
    }
    EXPECT_EQ(child.GetAttribute(u"a").toString(), "kept");
    EXPECT_EQ(child.OwnerDocument().DocumentElement().NodeName(), "R");
    EXPECT_EQ(GetCDATAText(child), "v");
}

struct Base64Case {
    const char* Xml;
    bool Present;
    QByteArray Expected;
};

class Base64Value : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64Value, DecodesTheElementText)
{
    IXMLNode file = XMLPr::LoadRoot(QString::fromUtf8(GetParam().Xml));
    QByteArray bytes("stale");
    EXPECT_EQ(file.TryGetBase64Value(bytes), GetParam().Present);
    EXPECT_EQ(bytes, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Base64Value,
                         testing::Values(Base64Case{"<FILE>AAEC/w==</FILE>", true, QByteArray("\x00\x01\x02\xff", 4)},
                                         Base64Case{"<FILE>\n  aGVs\r\n  bG8=\n</FILE>", true, "hello"},
                                         Base64Case{"<FILE><![CDATA[aGVsbG8=]]></FILE>", true, "hello"},
                                         Base64Case{"<FILE/>", false, ""},
                                         Base64Case{"<FILE>  </FILE>", false, ""}));

TEST(XmlNode, Base64ValueRefusesText)
{
    IXMLNode file = XMLPr::LoadRoot(QStringLiteral("<FILE>not*base64</FILE>"));
    QByteArray bytes;
    EXPECT_THROW(file.TryGetBase64Value(bytes), Exception);
}

namespace {

QString Nested(int ADepth, const QString& AInner = QString())
{
    return QStringLiteral("<a>").repeated(ADepth) + AInner + QStringLiteral("</a>").repeated(ADepth);
}

} // namespace

// A reply nested twenty thousand levels deep once overflowed the stack of every recursive walk;
// the parsers now refuse it as they refuse any text that is not a document.
TEST(XmlNesting, DeeperThanTheLimitIsRefusedByBothLayersWithTheParsersError)
{
    struct TCase {
        int Depth;
        bool Accepted;
    };
    for (const TCase& c : {TCase{MaxXmlDepth, true}, TCase{MaxXmlDepth + 1, false}, TCase{20000, false}}) {
        const QString text = Nested(c.Depth, QStringLiteral("x"));
        TXmlParseResult result;
        TXmlNode::Parse(text, result);
        EXPECT_EQ(result.Ok, c.Accepted) << c.Depth;
        EXPECT_EQ(LoadXMLElement(text, false).IsNull(), !c.Accepted) << c.Depth;
        if (c.Accepted) {
            EXPECT_EQ(XMLPr::LoadRoot(text).Xml(), text);
            continue;
        }
        EXPECT_TRUE(result.Reason.startsWith(QStringLiteral("Elements nested deeper than 1000 levels at offset 3001")))
            << result.Reason.toStdString();
        try {
            LoadXMLElement(text, true);
            ADD_FAILURE() << "no error for depth " << c.Depth;
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(), QStringLiteral("Error loading XML:\r\n") + result.Reason);
        }
        EXPECT_THROW(XMLPr::LoadRoot(text), Exception);
    }
}

// A tree built in code has no such limit: its markup and its text are written without
// recursion.
TEST(XmlNesting, MarkupAndTextOfATreeFarDeeperThanTheStackAllows)
{
    constexpr int Depth = 200000;
    IXMLNode root = XMLPr::NewRoot(QStringLiteral("a"));
    IXMLNode node = root;
    for (int i = 1; i < Depth; ++i)
        node = node.AppendElement(QStringLiteral("a"));
    node.AppendText(QStringLiteral("eA"));
    node.ParentNode().AppendCData(QStringLiteral("=="));

    const QString xml = root.Xml();
    EXPECT_EQ(xml.size(), Depth * 7 + 2 + 14);
    EXPECT_TRUE(xml.endsWith(QStringLiteral("<a>eA</a><![CDATA[==]]>") + QStringLiteral("</a>").repeated(Depth - 1)))
        << xml.right(40).toStdString();
    QByteArray bytes;
    ASSERT_TRUE(root.TryGetBase64Value(bytes));
    EXPECT_EQ(bytes, "x");
}
