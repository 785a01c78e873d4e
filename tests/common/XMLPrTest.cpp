/*
 * Pins the XMLPr helpers and VarToInt. It checks the exact texts of their failures and the
 * ASCII-case-insensitive lookup of child elements. It also checks writing and reading CDATA,
 * attribute readers that tell a missing attribute from an empty one, iteration over element
 * children only, and the position-based scanners that read character data. MessageOf runs an
 * action and returns the message of whatever Exception it throws, so the table of failures
 * compares whole texts. The parameterised cases cover the scanners row by row.
 */
#include "common/VarToInt.h"
#include "common/XMLPr.h"
#include "platform/Exceptions.h"
#include "platform/Variant.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// MessageOf returns a fixed marker text when nothing is thrown, so a missing failure shows up as a
// mismatch with the expected message rather than passing silently.
QString MessageOf(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const Exception& e) {
        // Every failure of the XML helpers is the root class, so callers can wrap it.
        EXPECT_TRUE(e.ClassName() == "Exception" || e.ClassName() == "EConvertError") << e.ClassName().toStdString();
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

} // namespace

TEST(XMLPr, FailureMessagesAreExact)
{
    // A 207-character comment-only document: the "root not found" message quotes only its first
    // 100 characters.
    const QString longText = QStringLiteral("<!--") + QString(200, u'x') + QStringLiteral("-->");
    // A single-element root shared by the GetChild and GetAttr rows, which capture it by
    // reference.
    IXMLNode root = XMLPr::LoadRoot(QStringLiteral("<ROOT/>"));
    struct Row {
        QString Expected;
        std::function<void()> Action;
    };
    // In the "root not found" rows the input follows two CRs. Empty input leaves just the prefix
    // and the two CRs.
    const Row rows[] = {
        {QStringLiteral("XML format error: root not found!\r\r<!-- only a comment -->"),
         [] { XMLPr::LoadRoot(QStringLiteral("<!-- only a comment -->")); }},
        {QStringLiteral("XML format error: root not found!\r\r") + longText.left(100),
         [&] { XMLPr::LoadRoot(longText); }},
        {QStringLiteral("XML format error: root not found!\r\r"), [] { XMLPr::LoadRoot(QString()); }},
        {QStringLiteral("XML format error: child node with name \"status\" not found"),
         [&] { XMLPr::GetChild(root, QStringLiteral("status")); }},
        {QStringLiteral("XMLPr: XML node \"ROOT\" has no attribute \"code\""),
         [&] { XMLPr::GetAttr(root, QStringLiteral("code")); }},
        {QStringLiteral("Invalid XML format"),
         [] { QString v; qsizetype p = 0; XMLPr::ReadText(QStringLiteral("<![CDATA[open"), p, v); }},
        {QStringLiteral("Invalid XML format"),
         [] { QString v; qsizetype p = 0; XMLPr::ReadText(QStringLiteral("a &amp b"), p, v); }},
        {QStringLiteral("Invalid XML format"),
         [] { QString v; XMLPr::ExtractCDATA(QStringLiteral("<A><![CDATA[x]]><B/></A>"), QStringLiteral("A"), v); }},
        {QStringLiteral("XMLPr.ExtractVal:\rXML format error!"),
         [] { XMLPr::ExtractVal(QStringLiteral("</a>1<a>"), QStringLiteral("<a>"), QStringLiteral("</a>")); }},
        {QStringLiteral("'x' is not a valid integer value"),
         [] { XMLPr::ExtractIntVal(QStringLiteral("n=\"x\""), QStringLiteral("n=\""), QStringLiteral("\"")); }},
    };
    // The row index goes into the failure output, because the expected texts alone can repeat, as
    // the three "Invalid XML format" rows do.
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(MessageOf(rows[i].Action), rows[i].Expected) << "row " << i;
}

TEST(XMLPr, LoadRootPassesTheParsersOwnError)
{
    const QString message = MessageOf([] { XMLPr::LoadRoot(QStringLiteral("<a><b></a>")); });
    // The parser's own reason is passed through, and its message goes on to give the offset of the
    // fault.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Start-end tags mismatch at offset"))) << message.toStdString();
}

TEST(XMLPr, NewRootIsTheFirstElementOfAVersionOneDocument)
{
    // NewRoot makes a document whose first child is the declaration. FindRoot still finds the new
    // element, and Xml() of the element leaves the declaration out.
    IXMLNode root = XMLPr::NewRoot(QStringLiteral("ERROR"));
    IXMLNode found;
    ASSERT_TRUE(XMLPr::FindRoot(root.OwnerDocument(), found));
    EXPECT_EQ(found, root);
    EXPECT_EQ(root.OwnerDocument().FirstChild().NodeType(), TXmlNodeType::ntDeclaration);
    EXPECT_EQ(root.Xml(), "<ERROR/>");
}

TEST(XMLPr, FindChildIgnoresAsciiCase)
{
    // The text and comment before the elements are skipped. "message" matches "Message" first, so
    // attribute a is "1". "messages" finds nothing, so names must match in full, and the miss
    // leaves child null.
    IXMLNode root = XMLPr::LoadRoot(QStringLiteral("<R>t<!--c--><Message a=\"1\"/><MESSAGE a=\"2\"/></R>"));
    IXMLNode child;
    ASSERT_TRUE(XMLPr::FindChild(root, QStringLiteral("message"), child));
    EXPECT_EQ(child.GetAttribute(u"a").toString(), "1");
    EXPECT_FALSE(XMLPr::FindChild(root, QStringLiteral("messages"), child));
    EXPECT_TRUE(child.IsNull());
}

TEST(XMLPr, SetCDATAReplacesContentOrOnlyTheValue)
{
    IXMLNode root = XMLPr::LoadRoot(QStringLiteral("<R><T>text</T><C><![CDATA[old]]></C><M>a<X/></M></R>"));

    // "t" finds <T> regardless of case, and its plain text is replaced by a new CDATA section.
    IXMLNode section = XMLPr::SetCDATA(root, QStringLiteral("t"), QStringLiteral("new"));
    EXPECT_EQ(section.NodeType(), TXmlNodeType::ntCData);

    IXMLNode kept = XMLPr::GetChild(root, QStringLiteral("C")).FirstChild();
    // When the child already holds a CDATA section, that same node is kept and only its value
    // changes. The 42 is written as the text "42".
    IXMLNode same = XMLPr::SetCDATA(root, QStringLiteral("C"), 42);
    EXPECT_EQ(same, kept);

    // Mixed content such as a<X/> is replaced whole by one section. A missing child is appended,
    // and a null value gives an empty section.
    XMLPr::SetCDATA(root, QStringLiteral("M"), QStringLiteral("m"));
    XMLPr::SetCDATA(root, QStringLiteral("ADDED"), Variant::Null());
    EXPECT_EQ(root.Xml(), "<R><T><![CDATA[new]]></T><C><![CDATA[42]]></C><M><![CDATA[m]]></M>"
                          "<ADDED><![CDATA[]]></ADDED></R>");
}

TEST(XMLPr, GetCDATAGivesNullForAMissingChild)
{
    // P holds two sections around plain text. GetCDATA joins only the sections, giving "ab" and
    // dropping "plain".
    IXMLNode root = XMLPr::LoadRoot(QStringLiteral("<R><P><![CDATA[a]]>plain<![CDATA[b]]></P><E/></R>"));
    QVariant value = QStringLiteral("stale");
    XMLPr::GetCDATA(root, QStringLiteral("missing"), value);
    // A missing child gives null, which reads as an empty string. An empty element such as <E/>
    // gives an empty value that is not null.
    EXPECT_TRUE(Variant::IsNull(value));
    EXPECT_EQ(Variant::ToStr(value), "");
    XMLPr::GetCDATA(root, QStringLiteral("p"), value);
    EXPECT_EQ(value.toString(), "ab");
    XMLPr::GetCDATA(root, QStringLiteral("E"), value);
    EXPECT_FALSE(Variant::IsNull(value));
    EXPECT_EQ(value.toString(), "");
}

TEST(XMLPr, AttributeReaders)
{
    // Both "code" and "CODE" are present: attribute names match exactly, unlike child names, so
    // "Code" finds neither.
    IXMLNode root = XMLPr::LoadRoot(QStringLiteral("<R code=\"12\" empty=\"\" CODE=\"upper\"/>"));
    QVariant value;
    QString text = QStringLiteral("stale");
    EXPECT_TRUE(XMLPr::TryGetAttr(root, QStringLiteral("code"), value));
    EXPECT_EQ(value.toString(), "12");
    EXPECT_FALSE(XMLPr::TryGetAttr(root, QStringLiteral("Code"), value));
    // A failed TryGetAttr does not leave the old value: it sets value to null.
    EXPECT_TRUE(Variant::IsNull(value));

    // On a miss TryGetAttrStr clears text. An attribute that is present but empty counts for
    // TryGetAttrStr but not for TryGetAttrText.
    EXPECT_FALSE(XMLPr::TryGetAttrStr(root, QStringLiteral("none"), text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(XMLPr::TryGetAttrStr(root, QStringLiteral("empty"), text));
    EXPECT_FALSE(XMLPr::TryGetAttrText(root, QStringLiteral("empty"), text));
    EXPECT_TRUE(XMLPr::TryGetAttrText(root, QStringLiteral("CODE"), text));
    EXPECT_EQ(text, "upper");

    // GetAttrDef returns the attribute as found, here the text "12". It does not convert it to the
    // type of the default.
    EXPECT_EQ(XMLPr::GetAttrDef(root, QStringLiteral("none"), -1).toInt(), -1);
    EXPECT_EQ(XMLPr::GetAttrDef(root, QStringLiteral("code"), -1).toString(), "12");
    EXPECT_EQ(VarToInt(XMLPr::GetAttr(root, QStringLiteral("code"))), 12);
}

TEST(XMLPr, ChildValues)
{
    // The child's value may be plain text or a CDATA section, and an empty element gives "". An
    // element holding both text and a child element throws.
    IXMLNode root = XMLPr::LoadRoot(QStringLiteral(
        "<R><ini>a=1</ini><Cd><![CDATA[<x/>]]></Cd><empty/><mixed>a<b/></mixed></R>"));
    QString text;
    EXPECT_TRUE(XMLPr::TryGetChildValueStr(root, QStringLiteral("INI"), text));
    EXPECT_EQ(text, "a=1");
    EXPECT_TRUE(XMLPr::TryGetChildValueStr(root, QStringLiteral("cd"), text));
    EXPECT_EQ(text, "<x/>");
    EXPECT_TRUE(XMLPr::TryGetChildValueStr(root, QStringLiteral("empty"), text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(XMLPr::TryGetChildValueStr(root, QStringLiteral("none"), text));
    EXPECT_THROW(XMLPr::TryGetChildValueStr(root, QStringLiteral("mixed"), text), Exception);
}

TEST(XMLPr, ChildElementsSkipsOtherNodesAndSeesAppendedOnes)
{
    IXMLNode root = XMLPr::LoadRoot(QStringLiteral("<R>t<A/><!--c--><B/><![CDATA[x]]><C/></R>"));
    QStringList names;
    // Iteration reads siblings as it goes, so D, appended while C is visited, is reached too.
    for (const IXMLNode& child : XMLPr::ChildElements(root)) {
        names << child.NodeName();
        if (child.NodeName() == "C")
            root.AppendElement(QStringLiteral("D"));
    }
    EXPECT_EQ(names, (QStringList{"A", "B", "C", "D"}));

    int count = 0;
    for (const IXMLNode& child : XMLPr::ChildElements(XMLPr::LoadRoot(QStringLiteral("<R>only text</R>")))) {
        (void)child;
        ++count;
    }
    EXPECT_EQ(count, 0);
}

TEST(XMLPr, ChildElementIteratorsCompareByPlace)
{
    IXMLNode root = XMLPr::LoadRoot(QStringLiteral("<R><!--c--><A/>t<B/></R>"));
    // begin() skips the leading comment to A. Advancing skips the text to B. Past B the iterator
    // equals end(), and its node is null.
    const TXMLChildNodeEnumeration children = XMLPr::ChildElements(root);
    auto first = children.begin();
    auto second = children.begin();
    EXPECT_TRUE(first == second);
    EXPECT_FALSE(first == children.end());
    ++second;
    EXPECT_FALSE(first == second);
    EXPECT_EQ(second->NodeName(), "B");
    ++second;
    EXPECT_TRUE(second == children.end());
    EXPECT_TRUE(second.operator->()->IsNull());

    const TXMLChildNodeEnumeration none = XMLPr::ChildElements(XMLPr::LoadRoot(QStringLiteral("<R><!--c--></R>")));
    EXPECT_TRUE(none.begin() == none.end());
}

struct ReadTextCase {
    const char* Text;
    qsizetype Start;
    const char* Expected;
    qsizetype End;
};

class ReadText : public testing::TestWithParam<ReadTextCase> {};

TEST_P(ReadText, ReadsCharacterDataUpToTheNextTag)
{
    const ReadTextCase& c = GetParam();
    // value starts with ">" to show that ReadText appends to it rather than replacing it.
    QString value = QStringLiteral(">");
    qsizetype pos = c.Start;
    XMLPr::ReadText(QString::fromUtf8(c.Text), pos, value);
    EXPECT_EQ(value, QStringLiteral(">") + QString::fromUtf8(c.Expected));
    EXPECT_EQ(pos, c.End);
}

// In the first row the CDATA section and the five references decode in turn, and pos ends at 42,
// the "<" of "</X>". Starting on a "<" reads nothing and does not move. "&#1078;" is 7 characters
// from index 2, so pos stops at 9.
INSTANTIATE_TEST_SUITE_P(Cases, ReadText,
                         testing::Values(ReadTextCase{"<![CDATA[a<&>]]>b&amp;c&#65;&lt;&gt;&quot;</X>", 0, "a<&>b&cA<>\"", 42},
                                         ReadTextCase{"<X>abc", 3, "abc", 6},
                                         ReadTextCase{"<X>abc", 0, "", 0},
                                         ReadTextCase{"xx&#1078;<", 2, "ж", 9}));

TEST(XMLPr, ReadTextRefusesUnknownReferences)
{
    QString value;
    qsizetype pos = 0;
    // ReadText resolves the references used in the rows above, but "&apos;" is refused with an
    // EConvertError.
    EXPECT_THROW(XMLPr::ReadText(QStringLiteral("&apos;"), pos, value), EConvertError);
}

struct ExtractCase {
    const char* Text;
    bool Found;
    const char* Value;
};

class ExtractCDATA : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractCDATA, FindsTheTagImmediatelyFollowedByASection)
{
    QString value = QStringLiteral("stale");
    // The tag must be exactly "<A>" followed at once by "<![CDATA[": a blank or an attribute means
    // not found, and value is cleared. After the section, text, further sections and references up
    // to the closing tag are all added. A first <A> without a section is passed over for the next
    // one.
    EXPECT_EQ(XMLPr::ExtractCDATA(QString::fromUtf8(GetParam().Text), QStringLiteral("A"), value), GetParam().Found);
    EXPECT_EQ(value, QString::fromUtf8(GetParam().Value));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractCDATA,
                         testing::Values(ExtractCase{"<R><A><![CDATA[x]]></A></R>", true, "x"},
                                         ExtractCase{"<R><A> <![CDATA[x]]></A></R>", false, ""},
                                         ExtractCase{"<R><A b=\"1\"><![CDATA[x]]></A></R>", false, ""},
                                         ExtractCase{"<A><![CDATA[x]]>y</A>", true, "xy"},
                                         ExtractCase{"<A><![CDATA[1;2\n]]><![CDATA[3]]>&amp;</A>", true, "1;2\n3&"},
                                         ExtractCase{"<A></A><A><![CDATA[second]]></A>", true, "second"}));

TEST(XMLPr, ExtractVal)
{
    // ExtractVal returns the text between the start marker and the following end marker.
    // ExtractIntVal converts that text, here "25" found after "rowCount=\"".
    EXPECT_EQ(XMLPr::ExtractVal(QStringLiteral("<a>1</a>"), QStringLiteral("<a>"), QStringLiteral("</a>")), "1");
    EXPECT_EQ(XMLPr::ExtractIntVal(QStringLiteral("<r rowCount=\"25\" x=\"1\"/>"), QStringLiteral("rowCount=\""),
                                   QStringLiteral("\"")),
              25);
    QString value = QStringLiteral("stale");
    // A miss returns false and clears value rather than leaving "stale".
    EXPECT_FALSE(XMLPr::TryExtractVal(QStringLiteral("abc"), QStringLiteral("<a>"), QStringLiteral("</a>"), value));
    EXPECT_EQ(value, "");
}

struct VarToIntCase {
    QVariant Value;
    int Default;
    int Expected;
};

class VarToIntDefCases : public testing::TestWithParam<VarToIntCase> {};

TEST_P(VarToIntDefCases, Converts)
{
    EXPECT_EQ(VarToIntDef(GetParam().Value, GetParam().Default), GetParam().Expected);
}

// A Variant::Null gives the default 7, but an invalid QVariant gives 0. A leading blank is allowed
// in " -3", 2.5 truncates to 2, and true gives -1.
INSTANTIATE_TEST_SUITE_P(Cases, VarToIntDefCases,
                         testing::Values(VarToIntCase{Variant::Null(), 7, 7}, VarToIntCase{QVariant(), 7, 0},
                                         VarToIntCase{QStringLiteral("12"), 7, 12},
                                         VarToIntCase{QStringLiteral(" -3"), 7, -3}, VarToIntCase{QVariant(5), 7, 5},
                                         VarToIntCase{QVariant(2.5), 0, 2}, VarToIntCase{QVariant(true), 0, -1}));

TEST(VarToInt, RefusesTextThatIsNotANumber)
{
    // Trailing letters and empty text throw, yet a null gives 0 without throwing.
    EXPECT_THROW(VarToInt(QStringLiteral("12a")), EConvertError);
    EXPECT_THROW(VarToInt(QStringLiteral("")), EConvertError);
    EXPECT_EQ(VarToInt(Variant::Null()), 0);
}
