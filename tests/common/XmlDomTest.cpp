/*
 * Tests the DOM helpers over parsed XML. Depending on its second argument, LoadXMLElement returns
 * the document element or, on failure, either a null element or a plain Exception whose message is
 * "Error loading XML:" and a line break before the parser's reason. The navigation helpers match
 * element names exactly, step over text and comments, and return null when given a null element.
 * GetElementCDATA and DecodeLineBreakRefs are checked case by case, including that the latter
 * hands back the very same string data when it has nothing to replace.
 */
#include "common/XmlDom.h"
#include "platform/Exceptions.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

TEST(LoadXMLElement, ReturnsTheDocumentElement)
{
    // The XML declaration and a comment before the root must not be taken for the document
    // element.
    IXMLDOMElement root = LoadXMLElement(QStringLiteral("<?xml version=\"1.0\"?><!-- c --><ROOT a=\"1\"/>"), true);
    ASSERT_FALSE(root.IsNull());
    EXPECT_EQ(root.NodeName(), "ROOT");
}

struct LoadFailureCase {
    const char* Text;
    const char* ReasonStart;
};

class LoadXMLElementFailure : public testing::TestWithParam<LoadFailureCase> {};

TEST_P(LoadXMLElementFailure, GivesNullOrRaisesWithTheParsersReason)
{
    const QString text = QString::fromUtf8(GetParam().Text);
    // Each text is tried both ways; the message is only checked for its start because the reason
    // may go on with an offset.
    EXPECT_TRUE(LoadXMLElement(text, false).IsNull());
    try {
        LoadXMLElement(text, true);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "Exception");
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Error loading XML:\r\n") + GetParam().ReasonStart))
            << e.Message().toStdString();
    }
}

// Empty text and text without markup both report a missing document element; a second top-level
// element is refused rather than ignored.
INSTANTIATE_TEST_SUITE_P(Texts, LoadXMLElementFailure,
                         testing::Values(LoadFailureCase{"", "No document element found"},
                                         LoadFailureCase{"just text", "No document element found"},
                                         LoadFailureCase{"<a><b></a>", "Start-end tags mismatch at offset"},
                                         LoadFailureCase{"<a x=1/>", "Error parsing element attribute"},
                                         LoadFailureCase{"<a/><b/>", "Only one top level element is allowed"}));

TEST(LoadXMLElement, NeverExpandsEntitiesFromOutside)
{
    // An external entity naming a local file and an internal one: declaring them is harmless,
    // and a reference to either is refused as undefined, so no file is ever read.
    const QString doctype = QStringLiteral(
        "<!DOCTYPE R [<!ENTITY ext SYSTEM \"file:///etc/passwd\"><!ENTITY in \"inner\">]>");
    // A body using no entity loads under the same doctype, so the declarations alone are accepted.
    IXMLDOMElement root = LoadXMLElement(doctype + QStringLiteral("<R><A><![CDATA[x]]></A></R>"), true);
    ASSERT_FALSE(root.IsNull());
    EXPECT_EQ(GetElementCDATA(root, QStringLiteral("A")), "x");
    for (const char* body : {"<R><B>&ext;</B></R>", "<R><B>&in;</B></R>", "<R b=\"&in;\"/>"}) {
        try {
            LoadXMLElement(doctype + QString::fromUtf8(body), true);
            ADD_FAILURE() << body << ": no exception";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Error loading XML:\r\nUndefined entity reference at offset ")))
                << e.Message().toStdString();
        }
    }
}

TEST(DomNavigation, ExactNamesAndSiblingsOfTheSameName)
{
    IXMLDOMElement root = LoadXMLElement(
        QStringLiteral("<R>text<MESSAGE/><!--c--><X n=\"1\"/><Y/><X n=\"2\"/><x n=\"3\"/><X n=\"4\"/></R>"), true);
    EXPECT_TRUE(FindChildElement(root, QStringLiteral("message")).IsNull());
    EXPECT_FALSE(FindChildElement(root, QStringLiteral("MESSAGE")).IsNull());
    EXPECT_EQ(FirstChildElement(root).NodeName(), "MESSAGE");

    QStringList seen;
    // NextSiblingElement moves on to the next element of the same name, skipping Y and the
    // lower-case x, so the walk sees 1, 2 and 4.
    for (IXMLDOMElement x = FindChildElement(root, QStringLiteral("X")); !x.IsNull(); x = NextSiblingElement(x))
        seen << x.GetAttribute(u"n").toString();
    EXPECT_EQ(seen, (QStringList{"1", "2", "4"}));

    // An element holding only text has no first child element.
    EXPECT_TRUE(FindChildElement(IXMLDOMElement(), QStringLiteral("X")).IsNull());
    EXPECT_TRUE(FirstChildElement(LoadXMLElement(QStringLiteral("<R>t</R>"), true)).IsNull());
    EXPECT_TRUE(NextSiblingElement(IXMLDOMElement()).IsNull());
}

struct CDataCase {
    const char* Xml;
    const char* Tag;
    const char* Expected;
};

class ElementCDATA : public testing::TestWithParam<CDataCase> {};

TEST_P(ElementCDATA, ConcatenatesOnlyCDataSectionsOfTheFirstMatch)
{
    IXMLDOMElement root = LoadXMLElement(QString::fromUtf8(GetParam().Xml), true);
    EXPECT_EQ(GetElementCDATA(root, QString::fromUtf8(GetParam().Tag)), QString::fromUtf8(GetParam().Expected));
}

// The search takes the first match in document order at any depth (deep before late), never the
// element it starts from. It joins only CDATA sections directly inside the match, with line ends
// as the parser normalizes them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElementCDATA,
    testing::Values(CDataCase{"<E><MESSAGE><![CDATA[Ошибка]]></MESSAGE></E>", "MESSAGE", "Ошибка"},
                    CDataCase{"<E><MESSAGE>plain text</MESSAGE></E>", "MESSAGE", ""},
                    CDataCase{"<E><MESSAGE><![CDATA[a]]>t<!--c--><![CDATA[b]]><X><![CDATA[no]]></X></MESSAGE></E>",
                              "MESSAGE", "ab"},
                    CDataCase{"<E><D><MESSAGE><![CDATA[deep]]></MESSAGE></D><MESSAGE><![CDATA[late]]></MESSAGE></E>",
                              "MESSAGE", "deep"},
                    CDataCase{"<E><message><![CDATA[lower]]></message></E>", "MESSAGE", ""},
                    CDataCase{"<E><A/><B><![CDATA[line1\r\nline2]]></B></E>", "B", "line1\nline2"},
                    CDataCase{"<MESSAGE><![CDATA[self]]></MESSAGE>", "MESSAGE", ""}));

struct DecodeCase {
    const char* Text;
    bool CrLf;
    const char* Expected;
};

class DecodeLineBreaks : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeLineBreaks, ReplacesOnlyCompleteReferences)
{
    EXPECT_EQ(DecodeLineBreakRefs(QString::fromUtf8(GetParam().Text), GetParam().CrLf),
              QString::fromUtf8(GetParam().Expected));
}

// As the cases read, &#13; is dropped and &#10; becomes CR LF when CrLf is true or LF otherwise; a
// reference missing its semicolon and any other numeric reference stay as they are.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeLineBreaks,
                         testing::Values(DecodeCase{"a&#13;&#10;b", true, "a\r\nb"},
                                         DecodeCase{"a&#13;&#10;b", false, "a\nb"},
                                         DecodeCase{"a&#1", true, "a&#1"},
                                         DecodeCase{"&#10;x&#10", false, "\nx&#10"},
                                         DecodeCase{"x&#13;", true, "x"},
                                         DecodeCase{"&#11;&#9;", true, "&#11;&#9;"},
                                         DecodeCase{"", true, ""}));

TEST(DecodeLineBreaks, ReturnsTheSameTextWhenNothingToReplace)
{
    const QString text = QString::fromLatin1("no references &#12; here");
    // Equal data pointers show no copy was made; the complete &#12; reference is not one it
    // replaces.
    EXPECT_EQ(DecodeLineBreakRefs(text, true).constData(), text.constData());
}
