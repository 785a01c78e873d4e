/*
 * Checks ENError, the exception built from a server's error reply or from a text with markers. Its
 * text constructor splits the message at markers into the message, the details and the parameters.
 * CreateFromServerResult reads either an XML reply, taking the code, the texts and a block of
 * ignore entries, or a plain QEB- text, taking its code. AssignIgnoreParams writes the ignore
 * entries into a task element as ignore_exception children. ErrorMessage picks the text shown to
 * the user for an ENError, a platform Exception or a standard exception.
 */
#include "common/ENError.h"
#include "common/XmlDom.h"
#include "platform/Exceptions.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <stdexcept>

// One row of the marker table: the input text, followed by the expected message, details and
// parameters.
struct MarkerCase {
    const char* Text;
    const char* Msg;
    const char* Info;
    const char* Params;
};

class MarkerSplit : public testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerSplit, SplitsAtTheFirstMarkers)
{
    const QString text = QString::fromUtf8(GetParam().Text);
    const ENError e(text, -1);
    EXPECT_EQ(e.Msg(), QString::fromUtf8(GetParam().Msg));
    EXPECT_EQ(e.Info(), QString::fromUtf8(GetParam().Info));
    // AlterMsg returns the same text as Info.
    EXPECT_EQ(e.AlterMsg(), e.Info());
    EXPECT_EQ(e.Params(), QString::fromUtf8(GetParam().Params));
    EXPECT_EQ(e.Message(), text);
    EXPECT_EQ(e.Code(), -1);
}

// The message ends at the first <ALTERMSG>, and <EXINFO> is looked for only after it. So an
// <EXINFO> placed before <ALTERMSG> stays in the message and no parameters are found. Only the
// first of each marker splits, and spaces are kept. An <ALTERMSG> at the very start still yields
// the details but leaves the message whole.
INSTANTIATE_TEST_SUITE_P(
    Table, MarkerSplit,
    testing::Values(MarkerCase{"A", "A", "", ""}, MarkerCase{"A<ALTERMSG>B", "A", "B", ""},
                    MarkerCase{"A<EXINFO>C", "A", "", "C"}, MarkerCase{"A<ALTERMSG>B<EXINFO>C", "A", "B", "C"},
                    MarkerCase{"A<EXINFO>C<ALTERMSG>B", "A<EXINFO>C", "B", ""},
                    MarkerCase{"<ALTERMSG>B", "<ALTERMSG>B", "B", ""},
                    MarkerCase{"Ошибка", "Ошибка", "", ""},
                    MarkerCase{" A <ALTERMSG> B <EXINFO> C<EXINFO>D", " A ", " B ", " C<EXINFO>D"}));

TEST(ENError, ConstructorsAndConnectionCode)
{
    // The four-text constructor keeps the source text as Message, separate from Msg. Without
    // ignore entries the list is null and the error is not ignorable.
    const ENError plain(QStringLiteral("src"), QStringLiteral("msg"), QStringLiteral("info"), 5);
    EXPECT_EQ(plain.Message(), "src");
    EXPECT_EQ(plain.Msg(), "msg");
    EXPECT_EQ(plain.Code(), 5);
    EXPECT_EQ(plain.IgnoreParams(), nullptr);
    EXPECT_FALSE(plain.Ignorable());
    EXPECT_EQ(plain.ResponseData(), "");
    EXPECT_EQ(plain.ClassName(), "ENError");

    const ENError two(QStringLiteral("m"), QStringLiteral("i"));
    EXPECT_EQ(two.Message(), "m");
    EXPECT_EQ(two.Info(), "i");
    EXPECT_EQ(two.Code(), -1);

    // Only E_ABORT marks a lost server connection among these codes; the next line checks it
    // equals -2147467260. Neither -1 nor 0x80004005 does.
    EXPECT_TRUE(ENError(QStringLiteral("lost"), E_ABORT).IsServerConnectionInvalid());
    EXPECT_EQ(E_ABORT, -2147467260);
    EXPECT_FALSE(ENError(QStringLiteral("own"), -1).IsServerConnectionInvalid());
    EXPECT_FALSE(ENError(QStringLiteral("other"), 0x80004005).IsServerConnectionInvalid());
}

TEST(ENError, IsCaughtAsTheRootException)
{
    try {
        // Caught through the base class, the error still reports ENError as its ClassName, and
        // what() gives the unsplit message with its markers.
        throw ENError(QStringLiteral("Ошибка<ALTERMSG>детали"), -1);
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "ENError");
        EXPECT_EQ(e.Message(), "Ошибка<ALTERMSG>детали");
        EXPECT_STREQ(e.what(), "Ошибка<ALTERMSG>детали");
    }
}

TEST(ENError, AddIgnoreParamCreatesTheList)
{
    ENError e(QStringLiteral("s"), QStringLiteral("m"), QString(), 7);
    // The first AddIgnoreParam creates the list, which was null before, and a copy of the error
    // carries the entries.
    e.AddIgnoreParam(QStringLiteral("101"), QStringLiteral("p"));
    ASSERT_NE(e.IgnoreParams(), nullptr);
    EXPECT_EQ(*e.IgnoreParams(), (TIgnoreParams{{TIgnoreParam{"101", "p"}}}));
    e.SetParams(QStringLiteral("x"));
    EXPECT_EQ(e.Params(), "x");
    const ENError copy = e;
    EXPECT_EQ(copy.IgnoreParams()->size(), 1);
}

TEST(CreateFromServerResult, ReadsTheErrorXml)
{
    // The code attribute and the CDATA of MESSAGE, ALTERMSG and PARAMS fill the fields. Inside the
    // IGNORE_PARAMS block only IGNORE_PARAMS children are read, with their attributes in any
    // order, and OTHER is skipped. An empty PARAM is kept as an entry with an empty param. Message
    // and ResponseData are both the whole reply.
    const QString reply = QStringLiteral(
        "<ERROR code=\"1234\"><MESSAGE><![CDATA[Нет прав]]></MESSAGE><ALTERMSG><![CDATA[details]]></ALTERMSG>"
        "<PARAMS><![CDATA[p1]]></PARAMS><IGNORE_PARAMS><IGNORE_PARAMS CODE=\"1234\" PARAM=\"a\"/><OTHER/>"
        "<IGNORE_PARAMS PARAM=\"\" CODE=\"77\"/></IGNORE_PARAMS></ERROR>");
    const ENError e = ENError::CreateFromServerResult(reply);
    EXPECT_EQ(e.Code(), 1234);
    EXPECT_EQ(e.Msg(), "Нет прав");
    EXPECT_EQ(e.Info(), "details");
    EXPECT_EQ(e.Params(), "p1");
    EXPECT_EQ(e.Message(), reply);
    EXPECT_EQ(e.ResponseData(), reply);
    // Having the block at all makes the error ignorable.
    EXPECT_TRUE(e.Ignorable());
    ASSERT_NE(e.IgnoreParams(), nullptr);
    EXPECT_EQ(*e.IgnoreParams(), (TIgnoreParams{{TIgnoreParam{"1234", "a"}, TIgnoreParam{"77", ""}}}));
}

struct ServerReplyCase {
    const char* Reply;
    int Code;
    bool Ignorable;
    int Entries;
};

class ServerReplies : public testing::TestWithParam<ServerReplyCase> {};

TEST_P(ServerReplies, CodeAndIgnoreBlock)
{
    const ENError e = ENError::CreateFromServerResult(QString::fromUtf8(GetParam().Reply));
    EXPECT_EQ(e.Code(), GetParam().Code);
    EXPECT_EQ(e.Ignorable(), GetParam().Ignorable);
    // Each of these replies leaves a non-null list, even when the reply has no block.
    ASSERT_NE(e.IgnoreParams(), nullptr);
    EXPECT_EQ(e.IgnoreParams()->size(), GetParam().Entries);
}

// A code of 0, a missing code or a code that is not a number gives -1, while E_ABORT is kept as
// given. An empty block directly under the root makes the error ignorable; a deeper one does not.
// A plain text starting with QEB- gives the digits that follow, so 0123 becomes 123. A reply that
// is not well-formed XML, or has text after the element, is not read as XML, and gives -1 unless
// it starts with QEB-.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerReplies,
    testing::Values(ServerReplyCase{"<ERROR code=\"0\"/>", -1, false, 0},
                    ServerReplyCase{"<ERROR/>", -1, false, 0},
                    ServerReplyCase{"<ERROR code=\"x1\"/>", -1, false, 0},
                    ServerReplyCase{"<ERROR code=\"-2147467260\"><IGNORE_PARAMS/></ERROR>", -2147467260, true, 0},
                    // Only a direct child block counts.
                    ServerReplyCase{"<ERROR code=\"5\"><X><IGNORE_PARAMS/></X></ERROR>", 5, false, 0},
                    ServerReplyCase{"QEB-0123 Сообщение", 123, false, 0},
                    ServerReplyCase{"QEB-X1 Сообщение", -1, false, 0},
                    ServerReplyCase{"QEB-12", 12, false, 0}, ServerReplyCase{"", -1, false, 0},
                    // Plain texts that hold markup are still plain texts, not XML replies.
                    ServerReplyCase{"QEB-0042 Ошибка <b>поле</b>", 42, false, 0},
                    ServerReplyCase{"<ERROR code=\"7\"/> QEB-0009 хвост", -1, false, 0},
                    ServerReplyCase{"<ERROR code=\"7\">a & b</ERROR>", -1, false, 0}));

TEST(CreateFromServerResult, PlainTextWithMarkupKeepsTheWholeReply)
{
    const QString reply = QStringLiteral("QEB-0042 Ошибка <b>поле</b>");
    const ENError e = ENError::CreateFromServerResult(reply);
    EXPECT_EQ(e.Code(), 42);
    // Msg of a plain reply is a fixed prefix and a CR followed by the reply, while ResponseData
    // keeps the reply unchanged.
    EXPECT_EQ(e.Msg(), QStringLiteral("Произошла серверная ошибка \r") + reply);
    EXPECT_EQ(e.ResponseData(), reply);
}

TEST(CreateFromServerResult, PlainTextMessageHonoursMarkers)
{
    const QString reply = QStringLiteral("QEB-0123 Нет связи<ALTERMSG>подробно");
    const ENError e = ENError::CreateFromServerResult(reply);
    // Markers still split a plain reply. Msg is the prefix plus the text before <ALTERMSG>, the
    // details are what follows it, and Message is the prefix plus the whole reply.
    EXPECT_EQ(e.Msg(), QStringLiteral("Произошла серверная ошибка \rQEB-0123 Нет связи"));
    EXPECT_EQ(e.Info(), "подробно");
    EXPECT_EQ(e.Message(), QStringLiteral("Произошла серверная ошибка \r") + reply);
    EXPECT_EQ(e.ResponseData(), reply);
}

TEST(CreateFromServerResult, PlainTextMessageElementFallsBackToTheWholeReply)
{
    const QString reply = QStringLiteral("<ERROR code=\"3\"><MESSAGE>plain</MESSAGE></ERROR>");
    const ENError e = ENError::CreateFromServerResult(reply);
    // A MESSAGE without CDATA yields no text, so Msg falls back to the whole reply and no details
    // are set.
    EXPECT_EQ(e.Msg(), reply);
    EXPECT_EQ(e.Info(), "");
}

TEST(CreateFromServerResult, DetailsUnderEitherSpelling)
{
    // Details are also read from ALTERMSGE, and ALTERMSG is found even below a nested element.
    EXPECT_EQ(ENError::CreateFromServerResult(QStringLiteral("<E><ALTERMSGE><![CDATA[e]]></ALTERMSGE></E>")).Info(), "e");
    EXPECT_EQ(ENError::CreateFromServerResult(QStringLiteral("<E><D><ALTERMSG><![CDATA[d]]></ALTERMSG></D></E>")).Info(),
              "d");
}

TEST(CreateFromServerResult, AnIgnoreEntryWithoutCodeEndsTheConstruction)
{
    // An ignore entry missing either its CODE or its PARAM attribute throws EConvertError, so no
    // error object is returned.
    EXPECT_THROW(ENError::CreateFromServerResult(QStringLiteral(
                     "<ERROR><IGNORE_PARAMS><IGNORE_PARAMS PARAM=\"p\"/></IGNORE_PARAMS></ERROR>")),
                 EConvertError);
    EXPECT_THROW(ENError::CreateFromServerResult(QStringLiteral(
                     "<ERROR><IGNORE_PARAMS><IGNORE_PARAMS CODE=\"1\"/></IGNORE_PARAMS></ERROR>")),
                 EConvertError);
}

// The ignore entries to add, whether only codes are written, and the expected task XML.
struct AssignCase {
    std::vector<TIgnoreParam> Entries;
    bool CodeOnly;
    const char* Expected;
};

class AssignIgnoreParams : public testing::TestWithParam<AssignCase> {};

TEST_P(AssignIgnoreParams, WritesIgnoreRequests)
{
    ENError e(QStringLiteral("s"), QStringLiteral("m"), QString(), 42);
    for (const TIgnoreParam& p : GetParam().Entries)
        e.AddIgnoreParam(p.Code, p.Param);
    IXMLDOMElement task = LoadXMLElement(QStringLiteral("<TASK action=\"a\"><X/></TASK>"), true);
    // Entries are appended after the task's existing children as ignore_exception elements.
    // CodeOnly leaves out the param attribute.
    e.AssignIgnoreParams(task, GetParam().CodeOnly);
    EXPECT_EQ(task.Xml(), QString::fromUtf8(GetParam().Expected));
}

// An entry with an empty code is skipped. When no entry is written, one element with the error's
// own code, 42, is written instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssignIgnoreParams,
    testing::Values(
        AssignCase{{{"1", "a"}, {"", "skipped"}, {"2", ""}},
                   false,
                   "<TASK action=\"a\"><X/><ignore_exception id=\"1\" param=\"a\"/><ignore_exception id=\"2\" param=\"\"/></TASK>"},
        AssignCase{{{"1", "a"}, {"2", "b"}},
                   true,
                   "<TASK action=\"a\"><X/><ignore_exception id=\"1\"/><ignore_exception id=\"2\"/></TASK>"},
        AssignCase{{{"", "x"}, {"", "y"}}, false, "<TASK action=\"a\"><X/><ignore_exception id=\"42\"/></TASK>"}));

TEST(AssignIgnoreParams, NothingWithoutAList)
{
    const ENError e(QStringLiteral("m"), -1);
    IXMLDOMElement task = LoadXMLElement(QStringLiteral("<TASK/>"), true);
    // A null list writes nothing. An empty block from the server, however, gives one element with
    // the error's code, 9.
    e.AssignIgnoreParams(task, false);
    EXPECT_EQ(task.Xml(), "<TASK/>");

    const ENError fromServer = ENError::CreateFromServerResult(QStringLiteral("<ERROR code=\"9\"><IGNORE_PARAMS/></ERROR>"));
    fromServer.AssignIgnoreParams(task, false);
    EXPECT_EQ(task.Xml(), "<TASK><ignore_exception id=\"9\"/></TASK>");
}

TEST(ErrorMessage, TheUserTextOfEachKindOfFailure)
{
    // An ENError gives its message before the marker, a platform Exception gives its Message, and
    // a standard exception gives its what().
    EXPECT_EQ(ErrorMessage(ENError(QStringLiteral("Текст<ALTERMSG>детали"), -1)), "Текст");
    EXPECT_EQ(ErrorMessage(Exception(QStringLiteral("Cannot open file"))), "Cannot open file");
    EXPECT_EQ(ErrorMessage(std::runtime_error("std")), "std");
}
