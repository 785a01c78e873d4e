#include "engine/DownloadWindow.h"

#include <algorithm>

namespace {

// A doubling must raise the rate by this much to count as paying off: less is noise.
constexpr double Gain = 1.15;
constexpr int MissesToSettle = 2;
// Each step costs two round trips (the replies still due at the old size, then a window's
// worth at the new one): four times the size per step reaches the largest window in two.
constexpr int Growth = 4;

} // namespace

TDownloadWindow::TDownloadWindow(int AFixed)
    : FSize(AFixed > 0 ? AFixed : FirstFound), FFixed(AFixed > 0), FSettled(AFixed > 0)
{
    FBestSize = FSize;
}

void TDownloadWindow::Delivered(qint64 ABytes, TClock::time_point ANow)
{
    if (FSettled)
        return;
    // The replies to requests sent before the window grew still come at the old size's pace: they
    // would make every larger window look no better than the last one.
    if (FBeforeGrowth > 0) {
        --FBeforeGrowth;
        return;
    }
    if (!FMeasuring) {
        // The bytes before this delivery were asked for before the clock started.
        FMeasuring = true;
        FStart = ANow;
        FBytes = 0;
        FChunks = 0;
        return;
    }
    FBytes += ABytes;
    ++FChunks;
    // A whole window's worth, so that one slow reply does not decide.
    if (FChunks < FSize)
        return;
    const double seconds = std::chrono::duration<double>(ANow - FStart).count();
    const double rate = seconds > 0 ? static_cast<double>(FBytes) / seconds : 0;
    FMeasuring = false;
    if (rate > FBestRate * Gain) {
        FBestRate = rate;
        FBestSize = FSize;
        FMisses = 0;
        if (FSize >= MaxFound) {
            FSettled = true;
        } else {
            FBeforeGrowth = FSize;
            FSize = std::min(FSize * Growth, MaxFound);
        }
        return;
    }
    if (++FMisses >= MissesToSettle) {
        FSettled = true;
        FSize = FBestSize;
    }
}
