#include "engine/DownloadWindow.h"

#include <algorithm>

namespace {

// A window's requests still count as unqueued while three in four of them take at most half
// as long again as the shortest round trip seen: a reply's own transfer and a busy moment of
// either machine fit in that, a queue of even two replies per request does not.
constexpr double Queued = 1.5;
// Within this of the shortest, the replies did not even wait for each other's transfer: the
// round trip alone holds the window back, and the step is four times as long again, so that
// a distant server's download does not spend a round of replies at a size it passes anyway.
constexpr double Unqueued = 1.15;
constexpr std::chrono::microseconds Jitter{200};
// Four times the size per step: the largest window is two steps away, or one.
constexpr int Growth = 4;

} // namespace

TDownloadWindow::TDownloadWindow(int AFixed)
    : FSize(AFixed > 0 ? AFixed : FirstFound), FFixed(AFixed > 0), FSettled(AFixed > 0)
{
}

void TDownloadWindow::Delivered(TClock::time_point APosted, TClock::time_point AArrived)
{
    if (FSettled)
        return;
    const TClock::duration roundTrip = AArrived - APosted;
    FShortest = std::min(FShortest, roundTrip);
    // Requests posted before the window grew travelled with fewer beside them.
    if (APosted < FSizeSince)
        return;
    FRound.push_back(roundTrip);
    if (static_cast<int>(FRound.size()) < FSize)
        return;
    // A window posted at once comes back one reply after the other: the later ones show the
    // queue, if there is one, that the window keeps up once it slides.
    const auto upper = FRound.begin() + (FRound.size() * 3) / 4;
    std::nth_element(FRound.begin(), upper, FRound.end());
    const auto limit = std::chrono::duration_cast<TClock::duration>(FShortest * Queued) + Jitter;
    const auto unqueued = std::chrono::duration_cast<TClock::duration>(FShortest * Unqueued) + Jitter;
    const bool queued = *upper > limit;
    FRound.clear();
    if (queued || FSize >= MaxFound) {
        FSettled = true;
        return;
    }
    FSize = std::min(FSize * (*upper <= unqueued ? Growth * Growth : Growth), MaxFound);
    FSizeSince = AArrived;
}
