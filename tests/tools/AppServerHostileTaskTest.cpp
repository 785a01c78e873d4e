// Hostile requests against the real server on loopback: multi-requests whose parts would pass
// the checks a request of its own meets, or whose few bytes would make the server build a reply
// of hundreds of megabytes, and file names that reach the signed release's own files.

#include "AppServerClient.h"

#include "common/Md5.h"
#include "support/AppServerProcess.h"
#include "support/TempFolder.h"
#include "tools/appserver/SessionStore.h"

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TPartOutcome {
    std::string Completed; // "true", "false" or "-" (not run)
    int ErrorCode = 0;     // of a failed part
};

std::vector<TPartOutcome> Parts(const std::string& AReply)
{
    std::vector<TPartOutcome> parts;
    pugi::xml_document doc;
    if (!doc.load_string(AReply.c_str()))
        return parts;
    for (pugi::xml_node child : doc.document_element().children()) {
        TPartOutcome part;
        part.Completed = child.attribute("completed") ? child.attribute("completed").value() : "-";
        std::string errStr;
        for (pugi::xml_node section : child.child("errStr").children())
            errStr += section.value();
        pugi::xml_document error;
        if (!errStr.empty() && error.load_string(errStr.c_str()))
            part.ErrorCode = error.document_element().attribute("code").as_int();
        parts.push_back(part);
    }
    return parts;
}

std::string LoginPart(const std::string& ATrustCode, bool AWithCode)
{
    std::string part = "<SESSIONPROVIDER action=\"login\" LOGIN=\"nobody\" PASSWORD=\"" + PasswordForm(QString()).toStdString()
        + "\" BUDGET_ID=\"0\" CURDATE=\"2026-12-15\"";
    if (AWithCode)
        part += " TRUST_CODE=\"" + ATrustCode + "\"";
    return part + "/>";
}

std::string RightCode(const std::string& AObject, const std::string& AAction)
{
    return TrustCodeOfText(QString::fromStdString(AObject + AAction)).toStdString();
}

class HostileTasks : public ::testing::Test {
protected:
    void SetUp() override
    {
        Folder.Write(QStringLiteral("MainController.exe"), QByteArray("the client"));
        Folder.Write(QStringLiteral("big.ocx"), QByteArray(1024 * 1024, 'b'));
        Server = std::make_unique<AppServerProcess>(Folder.Path());
    }

    TempFolder Folder;
    std::unique_ptr<AppServerProcess> Server;
};

// Each part is checked as a request of its own would be: a wrong check value is refused, and
// a login, which opens a session, is refused without one. The other parts may go without a
// check value of their own, as clients send them.
TEST_F(HostileTasks, EachPartMeetsTheChecksOfARequestOfItsOwn)
{
    struct TCase {
        const char* Name;
        std::string Part;
        bool WithSession;
        std::string Completed;
        int Code;
    };
    const std::string description = "<CLIENTUPDATE action=\"get_resource_description\"";
    const TCase cases[] = {
        {"a login with a wrong check value", LoginPart("00112233445566778899AABBCCDDEEFF", true), false, "false", 2},
        {"a login without a check value", LoginPart("", false), false, "false", 2},
        {"a login with its right check value", LoginPart(RightCode("SESSIONPROVIDER", "login"), true), false, "true", 0},
        {"a session check without a check value", "<SESSIONPROVIDER action=\"check_sessions_count\" LOGIN=\"nobody\"/>",
            false, "true", 0},
        {"a session's request with a wrong check value",
            description + " TRUST_CODE=\"00112233445566778899AABBCCDDEEFF\"/>", true, "false", 2},
        {"a session's request without a check value", description + "/>", true, "true", 0},
        {"a session's request without one and without a session", description + "/>", false, "false", 2},
    };
    for (const TCase& each : cases) {
        SCOPED_TRACE(each.Name);
        AppServerClient client(Server->Port());
        if (each.WithSession)
            client.LoginNobody();
        const std::string reply = client.Process(MakeTask("TASK", "", {}, each.Part));
        const std::vector<TPartOutcome> parts = Parts(reply);
        ASSERT_EQ(parts.size(), 1u) << reply;
        EXPECT_EQ(parts[0].Completed, each.Completed);
        EXPECT_EQ(parts[0].ErrorCode, each.Code);
        if (each.Completed == "false") {
            EXPECT_EQ(reply.find("SESSION_ID"), std::string::npos);
        }
    }
}

// Too many parts are refused before any runs; the part whose reply passes the bound fails and
// the rest are not run, so that the reply stays a few megabytes whatever the parts ask for.
TEST_F(HostileTasks, TheNumberOfPartsAndTheReplyAreBounded)
{
    AppServerClient client(Server->Port());
    client.LoginNobody();
    const std::string description = "<CLIENTUPDATE action=\"get_resource_description\"/>";
    std::string many;
    for (int i = 0; i < 65; ++i)
        many += description;
    const std::string refused = client.Process(MakeTask("TASK", "", {}, many));
    EXPECT_EQ(refused.rfind("error:<ERROR code=\"1\"", 0), 0u) << refused.substr(0, 200);

    std::string chunks;
    for (int i = 0; i < 60; ++i)
        chunks += "<CLIENTUPDATE action=\"get_file\" file_name=\"big.ocx\" offset=\"0\" max_size=\"1048576\"/>";
    const std::string reply = client.Process(MakeTask("TASK", "", {}, chunks));
    EXPECT_LT(reply.size(), size_t(10 * 1024 * 1024));
    const std::vector<TPartOutcome> parts = Parts(reply);
    ASSERT_EQ(parts.size(), 60u) << reply.substr(0, 200);
    size_t done = 0;
    while (done < parts.size() && parts[done].Completed == "true")
        ++done;
    EXPECT_GT(done, 0u);
    ASSERT_LT(done, parts.size()) << "sixty chunks of a megabyte were sent in one reply";
    EXPECT_EQ(parts[done].Completed, "false");
    EXPECT_EQ(parts[done].ErrorCode, 1);
    EXPECT_EQ(parts.back().Completed, "-");
}

} // namespace

namespace {

// The signed release's own files describe the published folder and are none of its files: a
// mask that covers every name serves neither of them, in any spelling.
TEST(HostileFileNames, TheReleaseFilesAreNotServedUnderAnyMask)
{
    TempFolder folder;
    folder.Write(QStringLiteral("MainController.exe"), QByteArray("the client"));
    folder.Write(QStringLiteral("release.~manifest"), QByteArray("the manifest"));
    folder.Write(QStringLiteral("release.~signature"), QByteArray("the signature"));
    TempFolder settings;
    const QString resources = settings.Write(QStringLiteral("resources.xml"),
        QByteArray("<RESOURCELIST><RESOURCE><RESOURCE NAME=\"ALL\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"*\"/></ITEM>"
                   "</RESOURCE></RESOURCE></RESOURCELIST>"));
    AppServerProcess server(folder.Path(), {QStringLiteral("--resources"), resources});
    AppServerClient client(server.Port());
    client.LoginNobody();
    const auto get = [&](const std::string& AName) {
        return client.Process(MakeTask("CLIENTUPDATE", "get_file", {{"file_name", AName}, {"offset", "0"}, {"max_size", "1000"}}));
    };
    EXPECT_EQ(AttrOf(get("MainController.exe"), "part_size"), "10");
    for (const char* name : {"release.~manifest", "release.~signature", "RELEASE.~MANIFEST", "\\release.~signature"}) {
        const std::string reply = get(name);
        EXPECT_EQ(reply.rfind("error:", 0), 0u) << name << ": " << reply;
    }
}

} // namespace
