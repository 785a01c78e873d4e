#pragma once
// Failed session lookups, counted by peer address. A CORBA client names a session by 32 bits
// only, and every call tells whether the session it names is live; without a bound, a client
// that tries ids one after another finds a live session in about an hour. Each address may
// fail a few lookups at once and then one per interval; past that its calls that name a
// session are refused without a lookup until the interval has passed. All addresses together
// also share a budget, so that many addresses guessing at once are slowed as well: an address
// that failed recently gets no lookup while the shared budget is spent. Thread-safe.

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

class TLookupGuard {
public:
    using Clock = std::chrono::steady_clock;

    struct TPolicy {
        double Burst = 60;            // failures an address may have at once
        double PerSecond = 1;         // and then per second
        double SharedBurst = 3000;    // all addresses together
        double SharedPerSecond = 50;
    };

    TLookupGuard() = default;
    explicit TLookupGuard(const TPolicy& APolicy) : FPolicy(APolicy) {}

    // AFailuresPerMinute for each address (as many at once), fifty times that for all of them.
    static TPolicy PerMinute(int AFailuresPerMinute);
    void SetPolicy(const TPolicy& APolicy);

    // Whether a call from APeer may look a session up now.
    bool Allowed(const std::string& APeer, Clock::time_point ANow = Clock::now());
    // A lookup from APeer found no live session.
    void Failed(const std::string& APeer, Clock::time_point ANow = Clock::now());

private:
    struct TBucket {
        double Tokens;
        Clock::time_point Filled;
    };
    void Fill(TBucket& ABucket, double ABurst, double APerSecond, Clock::time_point ANow) const;
    TBucket& Of(const std::string& APeer, Clock::time_point ANow);

    TPolicy FPolicy;
    std::mutex FLock;
    std::unordered_map<std::string, TBucket> FPeers;
    TBucket FShared {FPolicy.SharedBurst, Clock::now()};
};
