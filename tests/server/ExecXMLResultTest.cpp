// Warnings and hints of ordinary replies: collected, numbered, removed and shown.

#include "common/ENError.h"
#include "server/ExecXMLResult.h"
#include "support/QtPrinters.h"
#include "support/RecordingDialogs.h"

#include <gtest/gtest.h>

// One text child becomes one line, while several children become numbered lines. The warning
// numbers run across the whole reply (B's three, then C's 4 and 5), and hints are numbered
// separately. Tag case does not matter, every line ends in CR LF, and the collected elements are
// removed from the document.
TEST(ParseResult, OneTextChildIsOneLineSeveralAreNumberedThroughTheReply)
{
    QString warnings, hints;
    IXMLDOMNode doc;
    ParseResult(QStringLiteral("<TASK>"
                               "<A completed=\"true\"><WARNINGS><![CDATA[Одна]]></WARNINGS><x/></A>"
                               " <B completed=\"true\"><warnings><W>1</W><W><![CDATA[2]]></W><W>три</W></warnings>"
                               "<HINTS><H>h1</H><H>h2</H></HINTS></B>"
                               "<C><Warnings><W>4</W><W>5</W></Warnings><HINTS>подсказка</HINTS></C>"
                               "</TASK>"),
                warnings, hints, doc);
    EXPECT_EQ(warnings, "Одна\r\n1. 1\r\n2. 2\r\n3. три\r\n4. 4\r\n5. 5\r\n");
    EXPECT_EQ(hints, "1. h1\r\n2. h2\r\nподсказка\r\n");
    EXPECT_EQ(doc.Xml(), "<TASK><A completed=\"true\"><x/></A><B completed=\"true\"/><C/></TASK>");

    // A second call replaces warnings and hints rather than appending, so warnings is empty here.
    ParseResult(QStringLiteral("<CLIENTUPDATE a=\"1\"><FILE/><HINTS><![CDATA[Готово]]></HINTS></CLIENTUPDATE>"), warnings, hints, doc);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(hints, "Готово\r\n");
    EXPECT_EQ(doc.Xml(), "<CLIENTUPDATE a=\"1\"><FILE/></CLIENTUPDATE>");

    // Empty text gives an empty document, while text that is not XML raises.
    ParseResult(QString(), warnings, hints, doc);
    EXPECT_EQ(doc.Xml(), "");
    EXPECT_THROW(ParseResult(QStringLiteral("not xml"), warnings, hints, doc), Exception);
}

// A "WARNINGS" nested thousands of levels deep inside a "get_file" reply once overflowed the
// stack mid-update; the deepest reply the parser takes is read whole, a deeper one is refused.
TEST(ParseResult, WarningsAtTheNestingLimitAreReadAndDeeperOnesRefused)
{
    // Nesting depth is ALevels plus 2 (CLIENTUPDATE and WARNINGS), so MaxXmlDepth - 2 levels reach
    // exactly MaxXmlDepth.
    const auto reply = [](int ALevels) {
        return QStringLiteral("<CLIENTUPDATE part_size=\"0\"><WARNINGS>") + QStringLiteral("<W>").repeated(ALevels)
            + QStringLiteral("глубоко") + QStringLiteral("</W>").repeated(ALevels) + QStringLiteral("</WARNINGS><FILE/></CLIENTUPDATE>");
    };
    QString warnings, hints;
    IXMLDOMNode doc;
    ParseResult(reply(MaxXmlDepth - 2), warnings, hints, doc);
    EXPECT_EQ(warnings, "глубоко\r\n");
    EXPECT_EQ(doc.Xml(), "<CLIENTUPDATE part_size=\"0\"><FILE/></CLIENTUPDATE>");

    // One level past the limit, and a far deeper reply, must both fail at load with the nesting
    // message.
    for (int levels : {MaxXmlDepth - 1, 20000}) {
        try {
            ParseResult(reply(levels), warnings, hints, doc);
            ADD_FAILURE() << levels << " levels read";
        } catch (const Exception& E) {
            EXPECT_TRUE(E.Message().startsWith(QStringLiteral("Error loading XML:\r\nElements nested deeper than 1000")))
                << E.Message().toStdString();
        }
    }
}

TEST(ExecResult, ShowsWarningsThenHintsWithOneOkButton)
{
    // dialogs collects the message boxes ResultXML shows, which are read back through Dialogs().
    RecordingDialogs dialogs;
    // ResultXML returns the reply without its WARNINGS and HINTS, after showing warnings first and
    // hints second.
    EXPECT_EQ(ResultXML(QStringLiteral("<R><WARNINGS><W>a</W><W>b</W></WARNINGS><HINTS>c</HINTS><D/></R>")), "<R><D/></R>");
    const auto shown = dialogs.Dialogs();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].Type, mtWarning);
    EXPECT_EQ(shown[0].Msg, "1. a\r\n2. b\r\n");
    EXPECT_EQ(shown[0].Buttons, TMsgDlgButtons({TMsgDlgBtn::mbOK}));
    EXPECT_EQ(shown[1].Type, mtInformation);
    EXPECT_EQ(shown[1].Msg, "c\r\n");
    // A reply with neither shows nothing, so the count stays at 2.
    EXPECT_EQ(ResultXML(QStringLiteral("<R/>")), "<R/>");
    EXPECT_EQ(dialogs.Dialogs().size(), 2) << "nothing to show, nothing shown";
}
