// A reply must leave at the minimum rate after a grace as long as the head time-out: the worker
// does not wait for ever on a client that stops reading, and a client that reads at once gets
// the whole reply however long the request took to run. The reply here (ten thousand rows of a
// kilobyte) is larger than what the socket buffers take, so the worker waits for the client's
// reading more than once.

#include "AppServerClient.h"
#include "FetchReplyReader.h"

#include "support/AppServerProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct TReplyTimeCase {
    const char* Name;
    QStringList Arguments;
    // How long the client reads nothing once the reply has begun to come.
    std::chrono::milliseconds Pause;
    bool Whole; // whether the whole reply is the client's
};

void PrintTo(const TReplyTimeCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class AppServerReplyTime : public ::testing::TestWithParam<TReplyTimeCase> {};

TEST_P(AppServerReplyTime, TheReplyLeavesAtTheMinimumRateCountedFromItsFirstByte)
{
    TempFolder folder;
    const QString script = folder.Write(QStringLiteral("rows.sql"),
        "CREATE TABLE rows(id INTEGER PRIMARY KEY, text TEXT);\n"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)\n"
        "INSERT INTO rows SELECT i, hex(zeroblob(500)) FROM n;\n");
    // Five megabytes a second: the grace decides, far more than what the buffers take at once.
    AppServerProcess server(folder.Path(),
        QStringList {QStringLiteral("--datasets"), script, QStringLiteral("--head-timeout"), QStringLiteral("2"),
            QStringLiteral("--min-body-rate"), QStringLiteral("5000000")}
            + GetParam().Arguments);
    AppServerClient client(server.Port());
    client.LoginNobody();

    TRawConnection reader(server.Port(), 4096);
    ASSERT_TRUE(reader.Send(RawFormRequest("job_process", client.SessionId,
        {{"task", MakeTask("DATASETFETCH", "fetch", {{"providerName", "rows"}, {"maxRows", "10000"}})}})));
    ASSERT_TRUE(reader.WaitForIncoming());
    std::this_thread::sleep_for(GetParam().Pause);
    reader.ReadUntil(HasWholeReply, 60s);

    if (GetParam().Whole) {
        ASSERT_TRUE(HasWholeReply(reader.Got)) << "the reply was cut after " << reader.Got.size() << " bytes";
        const std::vector<std::string> bodies = HttpBodies(reader.Got);
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(ReadFetchReply(bodies[0]).RowCount, 10000);
    } else {
        EXPECT_FALSE(HasWholeReply(reader.Got)) << "a client that read nothing for longer than the grace still got it all";
        EXPECT_GT(reader.Got.size(), 0u) << "what the buffers took is the client's before the connection ends";
    }
    EXPECT_NO_THROW(AppServerClient(server.Port()).LoginNobody()) << "the server serves on";
}

INSTANTIATE_TEST_SUITE_P(Table, AppServerReplyTime,
    ::testing::Values(
        // The request runs longer than the grace; its client reads at once.
        TReplyTimeCase {"LongJobPromptReader",
            {QStringLiteral("--fault"), QStringLiteral("on=DATASETFETCH/fetch do=delay ms=4000")}, 0ms, true},
        // A quick request whose client reads nothing for longer than the grace and the time
        // the buffers' bytes count for.
        TReplyTimeCase {"ReaderThatWaits", {}, 5000ms, false}),
    [](const ::testing::TestParamInfo<TReplyTimeCase>& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
