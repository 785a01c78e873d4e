// The server's session store and its guard against guessed CORBA session ids, driven directly.

#include "tools/appserver/LookupGuard.h"
#include "tools/appserver/SessionStore.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Keeps only the low 32 bits of a session id, the part FindByLow32 takes; an id of 0x100000002
// gives 2.
quint32 Low(qint64 AId)
{
    return quint32(quint64(AId) & 0xFFFFFFFFu);
}

TEST(SessionStore, EveryLiveSessionIsFoundByItsOwnLowPart)
{
    TSessionStore store(std::chrono::hours(8), 100000);
    std::vector<qint64> ids;
    std::set<quint32> lows;
    for (int i = 0; i < 5000; ++i) {
        ids.push_back(store.Open(QStringLiteral("nobody"), QStringLiteral("10.0.0.1")));
        lows.insert(Low(ids.back()));
    }
    // The set holds each distinct low part once. Equal sizes mean that no two of the 5000 ids
    // share a low part, so a lookup by low part can never reach another session.
    EXPECT_EQ(lows.size(), ids.size());
    EXPECT_EQ(lows.count(0u), 0u) << "a low part of 0 stands for no session";
    for (const qint64 id : ids)
        ASSERT_EQ(store.FindByLow32(Low(id)), id);
    // Once closed, the low part finds nothing (0) and Touch answers with an empty user, while the
    // last session still answers with its user.
    store.Close(ids.front());
    EXPECT_EQ(store.FindByLow32(Low(ids.front())), 0);
    EXPECT_TRUE(store.Touch(ids.front()).isEmpty());
    EXPECT_EQ(store.Touch(ids.back()), QStringLiteral("nobody"));
}

TEST(SessionStore, ANamedUserHoldsOneSessionAndIdleOnesExpire)
{
    // Only the idle limit of two seconds is given.
    TSessionStore store(2s);
    const qint64 first = store.Open(QStringLiteral("Alice"));
    // The user check ignores case: "Alice" counts as a session of "alice".
    EXPECT_TRUE(store.HasOtherSession(QStringLiteral("alice")));
    // Opening with a name that differs only in case ends the earlier session instead of adding
    // one.
    const qint64 second = store.Open(QStringLiteral("ALICE"));
    EXPECT_TRUE(store.Touch(first).isEmpty()) << "the older session of the same user is closed";
    EXPECT_EQ(store.FindByLow32(Low(first)), 0);
    EXPECT_EQ(store.Touch(second), QStringLiteral("ALICE"));
    const qint64 idle = store.Open(QStringLiteral("nobody"));
    // Two sleeps of 1.2 s each. The touched session is then idle for only 1.2 s, while "idle"
    // reaches 2.4 s, past the 2 s limit.
    std::this_thread::sleep_for(1200ms);
    store.Touch(second); // in use: stays
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(store.FindByLow32(Low(idle)), 0) << "idle past the limit";
    EXPECT_EQ(store.Touch(second), QStringLiteral("ALICE"));
    // One session is left: "first" was closed by the second open of the same user, and "idle" has
    // expired.
    EXPECT_EQ(store.Count(), 1);
    store.Close(second);
    EXPECT_FALSE(store.HasOtherSession(QStringLiteral("alice")));
}

TEST(SessionStore, AnonymousSessionsAreCappedPerAddressOnly)
{
    // At most three anonymous sessions per address.
    TSessionStore store(std::chrono::hours(8), 3);
    std::vector<qint64> mine;
    for (int i = 0; i < 3; ++i)
        mine.push_back(store.Open(QStringLiteral("nobody"), QStringLiteral("10.0.0.1")));
    // The fourth anonymous open from the same address gets 0, the id that stands for no session.
    EXPECT_EQ(store.Open(QStringLiteral("nobody"), QStringLiteral("10.0.0.1")), 0);
    EXPECT_NE(store.Open(QStringLiteral("nobody"), QStringLiteral("10.0.0.2")), 0);
    EXPECT_NE(store.Open(QStringLiteral("alice"), QStringLiteral("10.0.0.1")), 0) << "named users are not capped";
    // Closing one of the three frees a place for the same address.
    store.Close(mine[1]);
    EXPECT_NE(store.Open(QStringLiteral("nobody"), QStringLiteral("10.0.0.1")), 0);
}

TEST(LookupGuard, AnAddressPastItsFailuresWaitsForTheRateWhileOthersGoOn)
{
    // Each address can fail three times at once and gets one failure back per two seconds. The
    // shared budget is large enough to play no part here.
    TLookupGuard::TPolicy policy;
    policy.Burst = 3;
    policy.PerSecond = 0.5;
    policy.SharedBurst = 100;
    policy.SharedPerSecond = 100;
    TLookupGuard guard(policy);
    const auto start = TLookupGuard::Clock::now();
    // Allowed and Failed take the moment as an argument, so the test moves the clock without
    // sleeping.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(guard.Allowed("10.0.0.1", start));
        guard.Failed("10.0.0.1", start);
    }
    EXPECT_FALSE(guard.Allowed("10.0.0.1", start));
    // After one second only half a failure has come back (0.5 × 1 s), which is not enough for one
    // lookup.
    EXPECT_FALSE(guard.Allowed("10.0.0.1", start + 1s));
    EXPECT_TRUE(guard.Allowed("10.0.0.2", start));
    // After two seconds 0.5 × 2 s gives one failure back, and the next failure spends it at once.
    EXPECT_TRUE(guard.Allowed("10.0.0.1", start + 2s)) << "one failure more every two seconds";
    guard.Failed("10.0.0.1", start + 2s);
    EXPECT_FALSE(guard.Allowed("10.0.0.1", start + 2s));
}

TEST(LookupGuard, ManyAddressesShareOneBudgetThatSparesAddressesWithoutFailures)
{
    // Each address has a burst of five. All addresses share a burst of ten, refilled at one a
    // second.
    TLookupGuard::TPolicy policy;
    policy.Burst = 5;
    policy.PerSecond = 1;
    policy.SharedBurst = 10;
    policy.SharedPerSecond = 1;
    TLookupGuard guard(policy);
    const auto start = TLookupGuard::Clock::now();
    // Five addresses with two failures each make ten, which spends the shared burst while every
    // address still has three of its own five.
    for (int peer = 0; peer < 5; ++peer) {
        for (int i = 0; i < 2; ++i)
            guard.Failed("10.0.1." + std::to_string(peer), start);
    }
    EXPECT_FALSE(guard.Allowed("10.0.1.0", start)) << "budget of its own left, the shared one spent";
    // The shared budget holds back only addresses that have failed.
    EXPECT_TRUE(guard.Allowed("10.0.2.1", start)) << "an address that never failed";
    // One second refills one failure of the shared budget at 1 a second.
    EXPECT_TRUE(guard.Allowed("10.0.1.0", start + 1s));
}

} // namespace
