#include "engine/DownloadWindow.h"

#include <algorithm>

namespace {

// A larger size must raise the rate by this much to count as paying off: less is noise.
constexpr double Gain = 1.15;
constexpr int MeasuredWindows = 2;
constexpr int MinChunksMeasured = 32;
constexpr int FirstChunksMeasured = 16;
// Each step costs some three round trips (a window's worth of replies left out, then two
// measured): four times the size per step reaches the largest window in two.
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
    // A whole window of replies after it grew is left out: those asked for before come at the
    // old size's pace, and those asked for at the moment it grew come in one burst, as fast as
    // they are taken, which made a loopback whose rate no window changes look faster at every
    // size.
    if (FBeforeGrowth > 0) {
        --FBeforeGrowth;
        return;
    }
    if (!FMeasuring) {
        // The bytes before this delivery were asked for before the clock started.
        FMeasuring = true;
        FStart = ANow;
        return;
    }
    FBytes += ABytes;
    ++FChunks;
    // Two windows' worth, and never less than 64 chunks, so that neither a slow reply nor a
    // file's end decides, nor the other work of a busy machine coming and going. The first size
    // is only the mark the next one must beat, and on a distant server every round trip spent
    // at it is slow: 16 chunks of it are enough (fewer made the mark so uncertain that a
    // loopback, which no window speeds up, grew its window on most runs and paid a fifth more
    // CPU time for it).
    const bool first = FBestRate == 0;
    if (FChunks < (first ? std::max(FSize, FirstChunksMeasured) : MeasuredWindows * std::max(FSize, MinChunksMeasured)))
        return;
    const double seconds = std::chrono::duration<double>(ANow - FStart).count();
    const double rate = seconds > 0 ? static_cast<double>(FBytes) / seconds : 0;
    // The next measure goes on from here.
    FStart = ANow;
    FBytes = 0;
    FChunks = 0;
    if (rate > FBestRate * Gain) {
        FBestRate = rate;
        FBestSize = FSize;
        if (FSize >= MaxFound) {
            FSettled = true;
        } else {
            FSize = std::min(FSize * Growth, MaxFound);
            FBeforeGrowth = FSize;
            FMeasuring = false;
        }
        return;
    }
    FSettled = true;
    FSize = FBestSize;
}
