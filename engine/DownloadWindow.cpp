#include "engine/DownloadWindow.h"

#include <algorithm>

namespace {

// A doubling must raise the rate by this much to count as paying off: less is noise.
constexpr double Gain = 1.15;
constexpr int MissesToSettle = 2;

} // namespace

TDownloadWindow::TDownloadWindow(int AFixed)
    : FSize(AFixed > 0 ? AFixed : 2), FFixed(AFixed > 0), FSettled(AFixed > 0)
{
    FBestSize = FSize;
}

void TDownloadWindow::Delivered(qint64 ABytes, TClock::time_point ANow)
{
    if (FSettled)
        return;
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
    // Two windows' worth, so that one slow reply does not decide.
    if (FChunks < 2 * FSize)
        return;
    const double seconds = std::chrono::duration<double>(ANow - FStart).count();
    const double rate = seconds > 0 ? static_cast<double>(FBytes) / seconds : 0;
    FMeasuring = false;
    if (rate > FBestRate * Gain) {
        FBestRate = rate;
        FBestSize = FSize;
        FMisses = 0;
        if (FSize >= MaxFound)
            FSettled = true;
        else
            FSize = std::min(FSize * 2, MaxFound);
        return;
    }
    if (++FMisses >= MissesToSettle) {
        FSettled = true;
        FSize = FBestSize;
    }
}
