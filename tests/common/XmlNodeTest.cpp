#include "common/XMLPr.h"
#include "common/XmlDom.h"
#include "platform/Exceptions.h"
#include "platform/Variant.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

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
                                         "&#13;&#10; literal refs", ""));

TEST(XmlNode, AbsentAttributeIsNullAndEmptyAttributeIsText)
{
    IXMLNode root = XMLPr::LoadRoot(QStringLiteral("<R e=\"\"/>"));
    EXPECT_TRUE(Variant::IsNull(root.GetAttribute(u"missing")));
    QVariant empty = root.GetAttribute(u"e");
    EXPECT_FALSE(Variant::IsNull(empty));
    EXPECT_FALSE(Variant::IsEmpty(empty));
    EXPECT_EQ(empty.toString(), "");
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
