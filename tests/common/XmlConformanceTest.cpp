// What a conforming parser refuses is refused by both XML layers, with the parser-style reason
// and the byte offset of the fault; what it accepts still loads.

#include "common/XMLPr.h"
#include "common/XmlConformance.h"
#include "common/XmlDom.h"
#include "platform/Exceptions.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

struct RejectedCase {
    const char* Text;
    const char* Reason;
    int Offset;
};

class XmlRejected : public testing::TestWithParam<RejectedCase> {};

TEST_P(XmlRejected, BothLayersRaiseTheReasonAndOffset)
{
    const QString text = QString::fromUtf8(GetParam().Text);
    const QString reason = QStringLiteral("%1 at offset %2").arg(QString::fromUtf8(GetParam().Reason)).arg(GetParam().Offset);
    EXPECT_TRUE(LoadXMLElement(text, false).IsNull());
    try {
        LoadXMLElement(text, true);
        ADD_FAILURE() << "LoadXMLElement: no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "Exception");
        EXPECT_EQ(e.Message(), QStringLiteral("Error loading XML:\r\n") + reason);
    }
    try {
        XMLPr::LoadRoot(text);
        ADD_FAILURE() << "LoadRoot: no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, XmlRejected,
    testing::Values(
        // A plain server error with markup in its message: text before the root (offsets in bytes).
        RejectedCase{"QEB-0042 Ошибка <b>поле</b>", "Text outside the root element", 0},
        RejectedCase{"<?xml version=\"1.0\"?>\n x<R/>", "Text outside the root element", 23},
        RejectedCase{"<R/>tail", "Text outside the root element", 4},
        RejectedCase{"<R><A/></R>\n<!-- c -->.", "Text outside the root element", 22},
        RejectedCase{"<R/><![CDATA[x]]>", "CDATA section outside the root element", 4},
        RejectedCase{"<R>&nbsp;</R>", "Undefined entity reference", 3},
        RejectedCase{"<R a=\"&copy;\"/>", "Undefined entity reference", 6},
        RejectedCase{"<R>a & b</R>", "'&' not followed by a reference", 5},
        RejectedCase{"<R>a &amp b</R>", "'&' not followed by a reference", 5},
        RejectedCase{"<R a='x&'/>", "'&' not followed by a reference", 7},
        RejectedCase{"<R>&#;</R>", "Malformed character reference", 3},
        RejectedCase{"<R>&#x;</R>", "Malformed character reference", 3},
        RejectedCase{"<R>&#12a;</R>", "Malformed character reference", 3},
        RejectedCase{"<R>&#0;</R>", "Character reference to a character not allowed in XML", 3},
        RejectedCase{"<R>&#xD800;</R>", "Character reference to a character not allowed in XML", 3},
        RejectedCase{"<R>&#99999999999999999999;</R>", "Character reference to a character not allowed in XML", 3},
        RejectedCase{"<R a=\"1<2\"/>", "'<' in an attribute value", 7},
        RejectedCase{"<R><A b='<'/></R>", "'<' in an attribute value", 9}));

class XmlAccepted : public testing::TestWithParam<const char*> {};

TEST_P(XmlAccepted, LoadsThroughBothLayers)
{
    const QString text = QString::fromUtf8(GetParam());
    EXPECT_FALSE(LoadXMLElement(text, true).IsNull());
    EXPECT_FALSE(XMLPr::LoadRoot(text).IsNull());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, XmlAccepted,
    testing::Values("\xEF\xBB\xBF<R/>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a & < -->\n<R/>\n<?pi x?>\n ",
                    "<R a=\"&lt;&gt;&amp;&quot;&apos;&#60;&#x3C;&#x10FFFF;\" b='\"' c=\"'\" d=\">\"/>",
                    "<R>x &gt; y > z \"q\" 'a'<![CDATA[ & < ]]><!-- & --><?p & < ?></R>",
                    "<!DOCTYPE R [<!ENTITY e \"<x>\"><!-- ] > --><?p ]?>]><R/>", "<R><A/>text&#9;<B x=\"1\"></B></R>"));

// Large replies take a quicker path through the check, which reads the text in blocks: every
// fault must be found wherever it falls against the blocks, and quotes in text must not fool it.
TEST(XmlConformance, LongTextsWithTheFaultAtEveryPlace)
{
    for (int pad = 0; pad < 140; ++pad) {
        const QString filler(pad, u'x');
        QString body = QStringLiteral("<R a=\"%1\">").arg(filler);
        for (int i = 0; i < 12; ++i)
            body += QStringLiteral("<F n=\"a>b%1\" c=\"1\"/>text \"q%1\" and more<![CDATA[\"]]>").arg(filler);
        const QString good = body + QStringLiteral("</R>");
        EXPECT_FALSE(LoadXMLElement(good, false).IsNull()) << pad;
        EXPECT_FALSE(LoadXMLElement(good + QStringLiteral("\r\n <!-- after --> \n"), false).IsNull()) << pad;

        const struct {
            QString Text;
            qsizetype Offset;
            const char* Reason;
        } bad[] = {
            {body + QStringLiteral("<G v=\"%1<\"/></R>").arg(filler), body.size() + 6 + pad, "'<' in an attribute value"},
            {body + QStringLiteral("<G v=\"<%1\"/></R>").arg(filler), body.size() + 6, "'<' in an attribute value"},
            {good + filler + QStringLiteral("junk>"), good.size(), "Text outside the root element"},
            {good + QStringLiteral("<!--c-->") + filler + QStringLiteral("z"), good.size() + 8, "Text outside the root element"},
            // What follows the root may end in markup whose contents hold a "<" and a ">".
            {good + filler + QStringLiteral("z<!--<-->"), good.size(), "Text outside the root element"},
            {good + filler + QStringLiteral("z<?p a<b?>"), good.size(), "Text outside the root element"},
            {good + QStringLiteral("<!--\"-->z<!--\"-->"), good.size() + 8, "Text outside the root element"},
            // pugixml stops reading at a NUL: the root it saw ended there, the text did not.
            {good + filler + QStringLiteral("z") + QChar(0) + QStringLiteral("</R>"), good.size(), "Text outside the root element"},
        };
        for (const auto& row : bad) {
            // The check alone, on the converted text, finds the same, and so does the conversion
            // with blocks of every width.
            const QByteArray utf8 = row.Text.toUtf8();
            const TXmlViolation alone = FindXmlViolation(std::string_view(utf8.constData(), size_t(utf8.size())));
            EXPECT_TRUE(alone.Found && alone.Offset == size_t(row.Offset) && std::string_view(alone.Reason) == row.Reason)
                << pad << ": " << alone.Reason << " at " << alone.Offset;
            for (const TXmlBlockWidth width : {TXmlBlockWidth::None, TXmlBlockWidth::Avx2, TXmlBlockWidth::Widest}) {
                QByteArray converted;
                const TXmlViolation found = ToUtf8AndFindXmlViolationForTesting(row.Text, converted, width);
                EXPECT_EQ(converted, utf8);
                EXPECT_TRUE(found.Found && found.Offset == size_t(row.Offset) && std::string_view(found.Reason) == row.Reason)
                    << pad << " " << int(width) << ": " << found.Reason << " at " << found.Offset;
            }
            try {
                LoadXMLElement(row.Text, true);
                ADD_FAILURE() << pad << ": no exception for " << row.Reason;
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), QStringLiteral("Error loading XML:\r\n%1 at offset %2")
                                           .arg(QString::fromLatin1(row.Reason))
                                           .arg(row.Offset))
                    << pad;
            }
        }
    }
}

// The count of "</" lets the parse skip the depth walk: a count too low would let a text nested
// too deep through. It must hold wherever the pairs lie: across the blocks the conversion reads
// at once, at their end, and behind a character beyond ASCII that ends the blocks early.
TEST(XmlConformance, EndTagMarksCountEveryPairWhereverItLies)
{
    int counted = 0;
    for (int length : {63, 64, 65, 127, 128, 129, 200}) {
        for (int at = 0; at + 1 < length; ++at) {
            for (const bool wide : {false, true}) {
                QString text(length, u'x');
                text[at] = u'<';
                text[at + 1] = u'/';
                if (at + 3 < length)
                    text[at + 3] = u'<'; // a "<" without its "/"
                if (wide && length > 70)
                    text[length - 5] = QChar(0x044F); // the rest goes the slow way
                for (const TXmlBlockWidth width : {TXmlBlockWidth::None, TXmlBlockWidth::Avx2, TXmlBlockWidth::Widest}) {
                    QByteArray utf8;
                    const TXmlViolation result = ToUtf8AndFindXmlViolationForTesting(text, utf8, width);
                    EXPECT_EQ(utf8, text.toUtf8());
                    if (result.EndTagMarks == SIZE_MAX)
                        continue; // not counted: the parse walks the tree
                    EXPECT_EQ(result.EndTagMarks, std::size_t(utf8.count("</")))
                        << length << " " << at << " " << wide << " " << int(width);
                    ++counted;
                }
            }
        }
    }
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_GT(counted, 0);
    }
#endif
}
