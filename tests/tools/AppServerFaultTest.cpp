// Injected faults: errors of every form, broken HTTP exchanges, delays and long jobs, each
// against a running server; and the request log.

#include "AppServerClient.h"

#include "support/AppServerProcess.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QRegularExpression>

#include <pugixml.hpp>

#include <gtest/gtest.h>

namespace {

class AppServerFaultTest : public testing::Test {
protected:
    void SetUp() override
    {
        Folder.Write(QStringLiteral("a.bpl"), "chunk bytes");
        Folder.Write(QStringLiteral("MAINCONTROLLER.EXE"), "client");
    }

    // Starts the server with the rules (from a rules file) and logs a client in.
    void Start(const QString& ARules)
    {
        const QString rules = Folder.Write(QStringLiteral("rules.txt"), ARules.toUtf8());
        Server = std::make_unique<AppServerProcess>(Folder.Path(), QStringList {QStringLiteral("--rules"), rules});
        Client = std::make_unique<AppServerClient>(Server->Port());
        Client->LoginNobody();
    }

    std::string GetFileTask(const std::string& AExtraChildren = {})
    {
        return MakeTask("CLIENTUPDATE", "get_file", {{"file_name", "a.bpl"}, {"max_size", "100000"}, {"offset", "0"}},
            AExtraChildren);
    }

    TempFolder Folder;
    std::unique_ptr<AppServerProcess> Server;
    std::unique_ptr<AppServerClient> Client;
};

pugi::xml_node ErrorRoot(pugi::xml_document& ADoc, const std::string& AReply)
{
    EXPECT_EQ(AReply.rfind("error:", 0), 0u) << AReply;
    EXPECT_TRUE(ADoc.load_string(AReply.substr(6).c_str())) << AReply;
    return ADoc.document_element();
}

TEST_F(AppServerFaultTest, AnIgnorableErrorWithParametersPassesOnceTheClientIgnoresIt)
{
    Start(QStringLiteral("on=CLIENTUPDATE/get_file do=error code=50001 message=\"Файл занят\" alter=\"Подробности\" "
                         "params=P1 ignore=50001:a.bpl;50002:\n"));
    pugi::xml_document doc;
    const pugi::xml_node error = ErrorRoot(doc, Client->Process(GetFileTask()));
    EXPECT_EQ(error.attribute("code").as_int(), 50001);
    EXPECT_STREQ(error.child("MESSAGE").first_child().value(), "Файл занят");
    EXPECT_EQ(error.child("MESSAGE").first_child().type(), pugi::node_cdata);
    EXPECT_STREQ(error.child("ALTERMSG").first_child().value(), "Подробности");
    EXPECT_STREQ(error.child("PARAMS").first_child().value(), "P1");
    std::vector<std::string> entries;
    for (pugi::xml_node entry : error.child("IGNORE_PARAMS").children("IGNORE_PARAMS"))
        entries.push_back(std::string(entry.attribute("CODE").value()) + ":" + entry.attribute("PARAM").value());
    EXPECT_EQ(entries, (std::vector<std::string> {"50001:a.bpl", "50002:"}));

    // "Yes": code and parameter of every entry; "Yes to all": the codes alone.
    const std::string yes = Client->Process(GetFileTask(
        "<ignore_exception id=\"50001\" param=\"a.bpl\"/><ignore_exception id=\"50002\" param=\"\"/>"));
    EXPECT_EQ(AttrOf(yes, "part_size"), "11") << yes;
    const std::string yesToAll = Client->Process(GetFileTask("<ignore_exception id=\"50001\"/><ignore_exception id=\"50002\"/>"));
    EXPECT_EQ(AttrOf(yesToAll, "part_size"), "11") << yesToAll;
    // Ignoring only one of the entries, or another parameter, is not enough.
    EXPECT_EQ(Client->Process(GetFileTask("<ignore_exception id=\"50001\" param=\"a.bpl\"/>")).rfind("error:", 0), 0u);
    EXPECT_EQ(Client->Process(GetFileTask("<ignore_exception id=\"50001\" param=\"b\"/><ignore_exception id=\"50002\"/>")).rfind("error:", 0), 0u);
}

TEST_F(AppServerFaultTest, AnErrorWithoutEntriesIsIgnoredByItsCodeButAPlainErrorNever)
{
    Start(QStringLiteral("on=CLIENTUPDATE/get_file do=error code=8 message=\"Сессия устарела\" ignorable=1\n"
                         "on=CLIENTUPDATE/compare_files do=error code=77\n"));
    pugi::xml_document doc;
    const pugi::xml_node error = ErrorRoot(doc, Client->Process(GetFileTask()));
    EXPECT_EQ(error.attribute("code").as_int(), 8);
    EXPECT_TRUE(error.child("IGNORE_PARAMS"));
    EXPECT_FALSE(error.child("IGNORE_PARAMS").first_child());
    EXPECT_EQ(AttrOf(Client->Process(GetFileTask("<ignore_exception id=\"8\"/>")), "part_size"), "11");
    // Not ignorable: the same children change nothing.
    const std::string compare = MakeTask("CLIENTUPDATE", "compare_files", {}, "<FILE/><RESOURCE/><ignore_exception id=\"77\"/>");
    pugi::xml_document second;
    EXPECT_EQ(ErrorRoot(second, Client->Process(compare)).attribute("code").as_int(), 77);
}

TEST_F(AppServerFaultTest, PlainTextErrorsAndErrorsOfOtherOperations)
{
    Start(QStringLiteral("on=CLIENTUPDATE/* do=qeb text=\"QEB-0042 Сервер перегружен\"\n"
                         "on=job_get_status do=error code=3 message=nope\n"));
    EXPECT_EQ(Client->Process(GetFileTask()), "QEB-0042 Сервер перегружен");
    pugi::xml_document doc;
    EXPECT_STREQ(ErrorRoot(doc, Client->Form("job_get_status", {{"job_id", "1"}})).child("MESSAGE").first_child().value(), "nope");
    // Within a multi-request a plain error becomes the message of the part's error XML.
    const std::string multi = Client->Process(MakeTask("TASK", "", {}, "<CLIENTUPDATE action=\"get_resource_description\"/>"));
    EXPECT_EQ(AttrOf(multi, "completed"), "false");
    EXPECT_NE(multi.find("QEB-0042"), std::string::npos);
}

TEST_F(AppServerFaultTest, BrokenHttpExchanges)
{
    Start(QStringLiteral("on=job_fetch do=http500\n"
                         "on=job_cancel do=redirect location=http://127.0.0.1:1/elsewhere status=307\n"
                         "on=CLIENTUPDATE/get_file do=close-before\n"
                         "on=CLIENTUPDATE/get_resource_description do=close-mid\n"
                         "on=CLIENTUPDATE/compare_files do=delay ms=300\n"));
    const httplib::Result failed = Client->FormRaw("job_fetch", {{"job_id", "1"}});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    const httplib::Result moved = Client->FormRaw("job_cancel", {{"job_id", "1"}});
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 307);
    EXPECT_EQ(moved->get_header_value("Location"), "http://127.0.0.1:1/elsewhere");

    const httplib::Result dropped = Client->FormRaw("job_process", {{"task", GetFileTask()}});
    EXPECT_FALSE(dropped);
    const httplib::Result cut = Client->FormRaw("job_process", {{"task", MakeTask("CLIENTUPDATE", "get_resource_description")}});
    EXPECT_FALSE(cut);
    // A delayed request is still answered in full, and the server serves on.
    const std::string delayed = Client->Process(MakeTask("CLIENTUPDATE", "compare_files", {}, "<FILE/><RESOURCE><RESOURCE NAME=\"CLIENT\"/></RESOURCE>"));
    EXPECT_NE(delayed.find("a.bpl"), std::string::npos) << delayed;
}

TEST_F(AppServerFaultTest, ALongJobNeedsItsPollsThenYieldsTheResult)
{
    Start(QStringLiteral("on=CLIENTUPDATE/get_file do=long-job polls=3\n"));
    const std::string started = Client->Process(GetFileTask());
    ASSERT_EQ(started.rfind("job started:", 0), 0u) << started;
    const std::string id = started.substr(12);
    EXPECT_EQ(Client->Form("job_fetch", {{"job_id", id}}).rfind("error:", 0), 0u); // not done yet
    std::vector<std::string> progress;
    for (int poll = 0; poll < 3; ++poll) {
        const std::string status = Client->Form("job_get_status", {{"job_id", id}});
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(status.c_str())) << status;
        const pugi::xml_node node = doc.document_element().child("status");
        progress.push_back(std::string(node.attribute("global_completion_status").value()) + "/"
            + node.attribute("global_work_amount").value());
    }
    EXPECT_EQ(progress, (std::vector<std::string> {"1/3", "2/3", "3/3"}));
    EXPECT_EQ(AttrOf(Client->Form("job_fetch", {{"job_id", id}}), "part_size"), "11");

    // A cancelled job reports completion and yields a cancellation error.
    const std::string second = Client->Process(GetFileTask()).substr(12);
    EXPECT_EQ(AttrOf(Client->Form("job_cancel", {{"job_id", second}}), "ok"), "1");
    EXPECT_EQ(AttrOf(Client->Form("job_cancel", {{"job_id", second}}), "ok"), "0");
    const std::string status = Client->Form("job_get_status", {{"job_id", second}});
    EXPECT_EQ(AttrOf(status, "global_completion_status"), "3");
    pugi::xml_document doc;
    EXPECT_STREQ(ErrorRoot(doc, Client->Form("job_fetch", {{"job_id", second}})).child("MESSAGE").first_child().value(),
        ("Задание " + second + " отменено").c_str());
}

TEST_F(AppServerFaultTest, SkipAndTimesPickWhichRequestsFail)
{
    Start(QStringLiteral("on=CLIENTUPDATE/get_file do=error code=9 skip=1 times=1\n"));
    std::vector<bool> failed;
    for (int i = 0; i < 4; ++i)
        failed.push_back(Client->Process(GetFileTask()).rfind("error:", 0) == 0);
    EXPECT_EQ(failed, (std::vector<bool> {false, true, false, false}));
}

// Half a reply, then silence: the head and the half are the client's before the silence. (A
// short reply's head waits to leave with its body; the cut must not hold the half back too.)
// The hang guard is shorter than the silence, so what comes only after it counts as missing.
TEST_F(AppServerFaultTest, AReplyCutHalfWayHasSentItsHalfBeforeTheSilence)
{
    Start(QStringLiteral("on=CLIENTUPDATE/get_resource_description do=stall-mid ms=4000\n"));
    const auto half = [](const std::string& AGot) {
        const size_t headEnd = AGot.find("\r\n\r\n");
        const size_t length = AGot.find("Content-Length: ");
        return headEnd != std::string::npos && length != std::string::npos
            && AGot.size() - (headEnd + 4) >= std::stoul(AGot.substr(length + 16)) / 2;
    };
    bool open = false;
    const std::string got = RawExchange(Server->Port(),
        RawFormRequest("job_process", Client->SessionId, {{"task", MakeTask("CLIENTUPDATE", "get_resource_description")}}),
        half, std::chrono::seconds(3), &open);
    ASSERT_TRUE(half(got)) << got;
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    EXPECT_GT(got.size() - got.find("\r\n\r\n"), 50u) << "a reply of some length, cut in the middle";
    EXPECT_TRUE(open) << "the connection ends after the silence, not before it";
}

// Each part of a line in its place, whatever the request's own texts hold: a method that looks
// like a placeholder stays as sent, the parts after it keep their values, a path's bytes that
// are no UTF-8 become replacement characters, and its line breaks make no line of their own.
TEST_F(AppServerFaultTest, ALogLineHoldsEachPartInItsPlace)
{
    Start(QString());
    const size_t chunk = Client->Process(GetFileTask()).size();
    const std::string odd = Client->Form("no%1such%5");
    std::string request = RawFormRequest("job_explode", Client->SessionId);
    request.replace(0, 7, "POST /%FF%D0%B6 ");
    const std::string got = RawExchange(Server->Port(), request,
        [](const std::string& AGot) { return HttpBodies(AGot).size() == 1; });
    ASSERT_EQ(HttpBodies(got).size(), 1u) << got;
    const QStringList lines = Server->RequestLines();
    ASSERT_EQ(lines.size(), 4) << Server->Log().toStdString();
    const QString head = QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} 127\\.0\\.0\\.1:\\d+ POST ");
    const QString taken = QStringLiteral(" bytes \\d+\\.\\d\\d ms");
    const QString expected[] = {
        head + QStringLiteral("/ job_process CLIENTUPDATE/get_file session=yes -> 200 ") + QString::number(chunk) + taken + u'$',
        head + QStringLiteral("/ no%1such%5 session=yes -> 200 ") + QString::number(odd.size()) + taken
            + QStringLiteral(" \\[error reply\\]$"),
        head + QStringLiteral("/\uFFFD\u0436 job_explode session=yes -> 200 ") + QString::number(HttpBodies(got)[0].size())
            + taken + QStringLiteral(" \\[error reply\\]$"),
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(QRegularExpression(expected[i]).match(lines[i + 1]).hasMatch())
            << lines[i + 1].toStdString() << "\n" << expected[i].toStdString();

    // A line break in a request's action makes no line of its own (a forged one would start
    // with its date, as the request lines do).
    Client->Process("<CLIENTUPDATE action=\"get&#13;&#10;2026-01-01 00:00:00.000 forged\"/>");
    const QStringList after = Server->RequestLines();
    ASSERT_EQ(after.size(), 5) << Server->Log().toStdString();
    EXPECT_TRUE(after[4].contains(QStringLiteral(" CLIENTUPDATE/get\\x0D\\x0A2026-01-01 00:00:00.000 forged session=yes -> ")))
        << after[4].toStdString();

    // Nor do the C1 controls (the 8-bit CSI starts an escape sequence in a terminal that takes
    // them) or the Unicode line separators, which some readers break lines at.
    Client->Process("<CLIENTUPDATE action=\"get&#x9B;2J&#x85;&#x2028;&#x2029;x\"/>");
    const QStringList last = Server->RequestLines();
    ASSERT_EQ(last.size(), 6) << Server->Log().toStdString();
    EXPECT_TRUE(last[5].contains(QStringLiteral(" CLIENTUPDATE/get\\x9B2J\\x85\\u2028\\u2029x session=yes -> ")))
        << last[5].toStdString();
}

TEST_F(AppServerFaultTest, EveryRequestLeavesOneLogLine)
{
    Start(QStringLiteral("on=job_fetch do=http500\n"));
    Client->Process(GetFileTask());
    Client->FormRaw("job_fetch", {{"job_id", "1"}});
    Client->Form("job_explode");
    Client->Process(MakeTask("SESSIONPROVIDER", "logout", {{"SESSION_ID", std::to_string(Client->SessionId)}}));
    // A request's line is written before its reply is sent.
    const QStringList lines = Server->RequestLines();
    ASSERT_EQ(lines.size(), 5) << Server->Log().toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("SESSIONPROVIDER/login"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("CLIENTUPDATE/get_file"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral("-> 500"))) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].contains(QStringLiteral("error reply"))) << lines[3].toStdString();
}

} // namespace

TEST_F(AppServerFaultTest, NotesAddWarningsAndHintsToEachMatchingReply)
{
    Start(QStringLiteral("on=CLIENTUPDATE/get_file do=notes warning=\"Файл устарел\" times=1\n"
                         "on=CLIENTUPDATE/get_file do=notes warning=\"Первое\" warning=\"Второе\" hint=\"Подсказка\"\n"));
    pugi::xml_document one;
    ASSERT_TRUE(one.load_string(Client->Process(GetFileTask()).c_str()));
    const pugi::xml_node warnings = one.document_element().child("WARNINGS");
    ASSERT_TRUE(warnings);
    EXPECT_EQ(warnings.first_child().type(), pugi::node_cdata);
    EXPECT_STREQ(warnings.first_child().value(), "Файл устарел");
    EXPECT_FALSE(warnings.first_child().next_sibling());
    EXPECT_FALSE(one.document_element().child("HINTS"));
    EXPECT_TRUE(one.document_element().child("FILE")) << "the reply itself is untouched";

    // A multi-request: every part's reply gets the notes.
    const std::string part = "<CLIENTUPDATE action=\"get_file\" file_name=\"a.bpl\" max_size=\"4\" offset=\"0\"/>";
    pugi::xml_document reply;
    ASSERT_TRUE(reply.load_string(Client->Process(MakeTask("TASK", "", {}, part + part)).c_str()));
    int parts = 0;
    for (pugi::xml_node element : reply.document_element().children()) {
        ++parts;
        EXPECT_STREQ(element.attribute("completed").value(), "true");
        std::vector<std::string> texts;
        for (pugi::xml_node w : element.child("WARNINGS").children("WARNING"))
            texts.push_back(w.first_child().value());
        EXPECT_EQ(texts, (std::vector<std::string> {"Первое", "Второе"}));
        EXPECT_STREQ(element.child("HINTS").first_child().value(), "Подсказка");
    }
    EXPECT_EQ(parts, 2);
}
