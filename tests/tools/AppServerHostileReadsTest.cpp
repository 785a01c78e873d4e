// Hostile clients that try to read what is not theirs from the real server on loopback: the
// bytes of other clients' replies through a "Range" header, and the jobs other clients started
// without a session, by their numbers. Each learns nothing, and the owner still gets its own.

#include "AppServerClient.h"

#include "support/AppServerProcess.h"
#include "support/TempFolder.h"
#include "tools/appserver/SessionStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One request on a new connection (from AFrom, a loopback address, when given); the whole
// stream the server sent until its first reply was complete.
std::string Exchange(int APort, const std::string& ARequest, const std::string& AFrom = {})
{
    TRawConnection connection(APort, 0, AFrom);
    EXPECT_TRUE(connection.Connected);
    connection.Send(ARequest);
    connection.ReadUntil(HasWholeReply);
    return connection.Got;
}

std::string WithHeader(const std::string& ARequest, const std::string& AHeader)
{
    const size_t headEnd = ARequest.find("\r\n\r\n");
    return ARequest.substr(0, headEnd) + "\r\n" + AHeader + ARequest.substr(headEnd);
}

std::string FirstBody(const std::string& AStream)
{
    const std::vector<std::string> bodies = HttpBodies(AStream);
    return bodies.empty() ? std::string() : bodies.front();
}

// The server's replies are made for one request each: a range of one is the whole of it, and
// never a byte of what the same worker answered before (here another client's login, its
// session id among it).
TEST(HostileReads, ARangeHeaderGetsTheWholeReplyAndNothingElse)
{
    TempFolder folder;
    AppServerProcess server(folder.Path(), {QStringLiteral("--threads"), QStringLiteral("1")});
    AppServerClient victim(server.Port());
    victim.LoginNobody();
    const std::string secret = std::to_string(victim.SessionId);
    const std::string request = RawFormRequest("job_get_status", 0, {{"job_id", "5"}});
    const std::string whole = FirstBody(Exchange(server.Port(), request));
    ASSERT_EQ(whole.rfind("error:", 0), 0u) << whole;

    for (const char* range : {"bytes=0-65535", "bytes=99999000-99999999", "bytes=999999-", "bytes=-5",
             "bytes=0-1,5-9", "bytes=10-5", "bytes=0-"}) {
        SCOPED_TRACE(range);
        // A fresh login first, so that the worker's last reply holds a session id.
        AppServerClient other(server.Port());
        other.LoginNobody();
        const std::string got = Exchange(server.Port(), WithHeader(request, std::string("Range: ") + range));
        EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got.substr(0, got.find("\r\n"));
        EXPECT_EQ(FirstBody(got), whole);
        EXPECT_EQ(got.find(secret), std::string::npos) << "another client's session id was sent";
        EXPECT_EQ(got.find(std::to_string(other.SessionId)), std::string::npos) << "another client's session id was sent";
    }
    EXPECT_NO_THROW(victim.Process(MakeTask("CLIENTUPDATE", "get_resource_description"))) << "the server did not survive";
}

// A login started as a job before there is a session: the session it opens is the starter's
// alone. A client of the same address without a session who counts through job numbers finds
// nothing, nor does a client of another address that learnt the number; the starter fetches it.
TEST(HostileReads, AJobStartedWithoutASessionIsOnlyItsStartersToRead)
{
    TempFolder folder;
    AppServerProcess server(folder.Path());
    AppServerClient starter(server.Port());
    const std::string login = MakeTask("SESSIONPROVIDER", "login",
        {{"LOGIN", "nobody"}, {"PASSWORD", PasswordForm(QString()).toStdString()}, {"BUDGET_ID", "0"}, {"CURDATE", "2026-12-15"}});
    const std::string id = AttrOf(starter.Form("job_start", {{"task", login}}), "job_id");
    ASSERT_FALSE(id.empty());

    // The guesser starts a job of its own and tries the numbers around its own.
    AppServerClient guesser(server.Port());
    const std::string own = AttrOf(guesser.Form("job_start", {{"task", login}}), "job_id");
    ASSERT_FALSE(own.empty());
    int found = 0;
    for (long long guess = std::stoll(own) - 50; guess <= std::stoll(own) + 50; ++guess) {
        if (std::to_string(guess) == own)
            continue;
        const std::string status = guesser.Form("job_get_status", {{"job_id", std::to_string(guess)}});
        found += status.rfind("error:", 0) != 0 ? 1 : 0;
    }
    EXPECT_EQ(found, 0) << "jobs of other clients were found by counting";

    for (const char* method : {"job_get_status", "job_fetch", "job_cancel"}) {
        const std::string reply = FirstBody(Exchange(server.Port(), RawFormRequest(method, 0, {{"job_id", id}}), "127.0.0.2"));
        EXPECT_TRUE(reply.rfind("error:", 0) == 0 || reply == "<JOB ok=\"0\"/>") << method << ": " << reply;
        EXPECT_EQ(reply.find("SESSION_ID"), std::string::npos) << method;
    }

    AppServerClient again(server.Port()); // the starter's next connection
    EXPECT_FALSE(AttrOf(again.Form("job_get_status", {{"job_id", id}}), "global_work_amount").empty());
    EXPECT_FALSE(AttrOf(again.Form("job_fetch", {{"job_id", id}}), "SESSION_ID").empty());
}

} // namespace
