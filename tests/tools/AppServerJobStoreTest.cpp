// The server's job store driven directly: what one client may leave in it, and that a client
// over its bounds never pushes out the jobs of others.

#include "tools/appserver/JobStore.h"
#include "tools/appserver/ServerFault.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;

TJobResult Result(size_t ABytes)
{
    return {std::string(ABytes, 'r'), false};
}

TJobLimits SmallLimits()
{
    TJobLimits limits;
    limits.PerSession = 3;
    limits.PerAddress = 5;
    limits.Total = 8;
    limits.BytesPerAddress = 1000;
    limits.Bytes = 1500;
    limits.Expiry = 60s;
    return limits;
}

// The owner of a flood's Nth job.
using TOwnerOf = std::function<TJobOwner(int)>;

struct TFlood {
    const char* Name;
    TOwnerOf Owner;
    size_t Bytes; // of each result
    int Taken;    // jobs the store takes before it refuses one
};

// Starts jobs until the store refuses one (with the fault of a job over a bound); how many it took.
int Flood(TJobStore& AStore, const TFlood& AFlood)
{
    int taken = 0;
    try {
        for (; taken < 100; ++taken)
            AStore.Start(AFlood.Owner(taken), 1, QStringLiteral("T"), Result(AFlood.Bytes));
    } catch (const EServerFault& fault) {
        EXPECT_EQ(fault.Code, ServerCode::JobState);
    }
    return taken;
}

// The owner of the job started first (another address) keeps it whatever the flood did, and
// the flood is refused at its bound with an error reply's fault.
TEST(JobStore, AClientOverItsBoundIsRefusedAndTheJobsOfOthersStay)
{
    const TJobOwner victim {0, "10.0.0.9"};
    const TOwnerOf oneAddress = [](int) { return TJobOwner {0, "10.0.0.1"}; };
    const TOwnerOf manyAddresses = [](int AN) { return TJobOwner {0, "10.0.1." + std::to_string(AN)}; };
    const TFlood floods[] = {
        {"sessionless jobs of one address", oneAddress, 10, 5},
        {"jobs of one session", [](int) { return TJobOwner {77, "10.0.0.1"}; }, 10, 3},
        {"large results of one address", oneAddress, 300, 3},
        {"sessions of one address, each within its own bound", [](int AN) { return TJobOwner {1000 + AN, "10.0.0.1"}; }, 10, 5},
        {"many addresses", manyAddresses, 10, 7},
        {"large results of many addresses", manyAddresses, 400, 3},
    };
    for (const TFlood& each : floods) {
        SCOPED_TRACE(each.Name);
        TJobStore store(SmallLimits());
        const int id = store.Start(victim, 1, QStringLiteral("login"), Result(100));
        EXPECT_EQ(Flood(store, each), each.Taken);
        EXPECT_EQ(store.Poll(id, victim).GlobalCompletionStatus, 1);
        EXPECT_EQ(store.Fetch(id, victim).Text.size(), 100u);
    }
}

// A fetched or expired job gives its place back; a job asked about stays.
TEST(JobStore, FetchedAndExpiredJobsGiveTheirPlaceBack)
{
    TJobStore store(SmallLimits());
    const TJobOwner owner {0, "10.0.0.1"};
    const auto start = TJobStore::Clock::now();
    std::vector<int> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(store.Start(owner, 1, QStringLiteral("T"), Result(10), start));
    EXPECT_THROW(store.Start(owner, 1, QStringLiteral("T"), Result(10), start), EServerFault);
    store.Poll(ids[0], owner, start);
    store.Fetch(ids[0], owner, start);
    EXPECT_NO_THROW(ids[0] = store.Start(owner, 1, QStringLiteral("T"), Result(10), start));

    store.Poll(ids[1], owner, start + 50s); // its owner is still there
    const auto later = start + 61s;
    EXPECT_EQ(store.Count(), 5u);
    EXPECT_NO_THROW(store.Start(owner, 1, QStringLiteral("T"), Result(10), later));
    EXPECT_EQ(store.Count(), 2u) << "the four jobs nobody asked about for a minute are dropped";
    EXPECT_THROW(store.Poll(ids[2], owner, later), EServerFault);
    EXPECT_EQ(store.Poll(ids[1], owner, later).GlobalCompletionStatus, 1);
}

// Numbers are no sequence, and a job without a session is its address's alone.
TEST(JobStore, NumbersAreRandomAndASessionlessJobIsItsAddresss)
{
    TJobStore store;
    std::vector<int> ids;
    for (int i = 0; i < 50; ++i) {
        ids.push_back(store.Start({0, "10.0.0.1"}, 1, QStringLiteral("T"), Result(1)));
        EXPECT_GT(ids.back(), 0);
    }
    int neighbours = 0;
    for (size_t i = 1; i < ids.size(); ++i)
        neighbours += std::abs(qint64(ids[i]) - qint64(ids[i - 1])) < 1000 ? 1 : 0;
    EXPECT_LT(neighbours, 3);
    EXPECT_THROW(store.Poll(ids[0], {0, "10.0.0.2"}), EServerFault);
    EXPECT_THROW(store.Poll(ids[0], {5, "10.0.0.1"}), EServerFault);
    EXPECT_FALSE(store.Cancel(ids[0], {0, "10.0.0.2"}));
    EXPECT_NO_THROW(store.Poll(ids[0], {0, "10.0.0.1"}));
}

} // namespace
