/*
 * Rations failed session lookups with token buckets, one for each peer and one shared by all
 * peers. Each failure takes a token from both. Tokens come back over time at PerSecond, up to
 * Burst. Allowed needs a token in the peer's bucket, and also one in the shared bucket unless the
 * peer's bucket is full. Every call holds FLock.
 */
#include "tools/appserver/LookupGuard.h"

#include <algorithm>

// For example, 30 gives Burst 30 and 0.5 per second for each peer, and 1500 at once and 25 per
// second for all peers together.
TLookupGuard::TPolicy TLookupGuard::PerMinute(int AFailuresPerMinute)
{
    TPolicy policy;
    policy.Burst = AFailuresPerMinute;
    policy.PerSecond = AFailuresPerMinute / 60.0;
    policy.SharedBurst = 50.0 * AFailuresPerMinute;
    policy.SharedPerSecond = 50.0 * AFailuresPerMinute / 60.0;
    return policy;
}

// Peer buckets were filled against the old burst, so they are dropped, and the shared bucket
// starts full under the new policy.
void TLookupGuard::SetPolicy(const TPolicy& APolicy)
{
    std::lock_guard<std::mutex> lock(FLock);
    FPolicy = APolicy;
    FPeers.clear();
    FShared = TBucket {APolicy.SharedBurst, Clock::now()};
}

// Adds the tokens earned since Filled, capped at the burst: 10 tokens after 4 seconds at 0.5 per
// second become 12. If no time has passed, the bucket is left as it is.
void TLookupGuard::Fill(TBucket& ABucket, double ABurst, double APerSecond, Clock::time_point ANow) const
{
    const double seconds = std::chrono::duration<double>(ANow - ABucket.Filled).count();
    if (seconds > 0) {
        ABucket.Tokens = std::min(ABurst, ABucket.Tokens + seconds * APerSecond);
        ABucket.Filled = ANow;
    }
}

TLookupGuard::TBucket& TLookupGuard::Of(const std::string& APeer, Clock::time_point ANow)
{
    // Addresses whose budget is whole again are as good as unknown: forgetting them keeps
    // the table small however many addresses come by.
    if (FPeers.size() > 10000) {
        for (auto it = FPeers.begin(); it != FPeers.end();) {
            Fill(it->second, FPolicy.Burst, FPolicy.PerSecond, ANow);
            it = it->second.Tokens >= FPolicy.Burst ? FPeers.erase(it) : std::next(it);
        }
    }
    // try_emplace leaves an existing bucket untouched; a new peer starts full.
    const auto [it, added] = FPeers.try_emplace(APeer, TBucket {FPolicy.Burst, ANow});
    Fill(it->second, FPolicy.Burst, FPolicy.PerSecond, ANow);
    return it->second;
}

bool TLookupGuard::Allowed(const std::string& APeer, Clock::time_point ANow)
{
    std::lock_guard<std::mutex> lock(FLock);
    const TBucket& peer = Of(APeer, ANow);
    if (peer.Tokens < 1)
        return false;
    Fill(FShared, FPolicy.SharedBurst, FPolicy.SharedPerSecond, ANow);
    // A peer with a full bucket, one with no recent failures, is let through even when the shared
    // budget is spent.
    return FShared.Tokens >= 1 || peer.Tokens >= FPolicy.Burst;
}

void TLookupGuard::Failed(const std::string& APeer, Clock::time_point ANow)
{
    std::lock_guard<std::mutex> lock(FLock);
    TBucket& peer = Of(APeer, ANow);
    // Both buckets stop at zero rather than going negative.
    peer.Tokens = std::max(0.0, peer.Tokens - 1);
    Fill(FShared, FPolicy.SharedBurst, FPolicy.SharedPerSecond, ANow);
    FShared.Tokens = std::max(0.0, FShared.Tokens - 1);
}
