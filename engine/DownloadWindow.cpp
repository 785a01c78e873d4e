#include "engine/DownloadWindow.h"

#include <algorithm>

namespace {

// A doubling must raise the rate by this much to count as paying off: less is noise.
constexpr double Gain = 1.15;
constexpr int MeasuresPerSize = 2;
constexpr int MinChunksMeasured = 16;
// Each step costs some four round trips (a window's worth of replies left out, then two
// measured): four times the size per step reaches the largest window in two.
constexpr int Growth = 4;

} // namespace

TDownloadWindow::TDownloadWindow(int AFixed)
    : FSize(AFixed > 0 ? AFixed : FirstFound), FFixed(AFixed > 0), FSettled(AFixed > 0)
{
    FBestSize = FSize;
}

void TDownloadWindow::Interrupted()
{
    // The measure pauses: the time until the next delivery says nothing of the link, what
    // was measured before still counts. Files of a few windows would otherwise never finish
    // one, and the window would keep whatever size it last grew to.
    if (FMeasuring)
        FElapsed += std::chrono::duration<double>(FLast - FStart).count();
    FMeasuring = false;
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
        // A new stretch of the measure: the bytes before this delivery were asked for before
        // its clock started.
        FMeasuring = true;
        FStart = ANow;
        FLast = ANow;
        return;
    }
    FLast = ANow;
    FBytes += ABytes;
    ++FChunks;
    // A whole window's worth, and never less than 16 chunks, so that one slow reply does not
    // decide. The first size is only the measure the next one is held against, and on a
    // distant server every round trip spent at it is slow: one window of it is enough.
    const bool first = FBestRate == 0;
    if (FChunks < (first ? FSize : std::max(FSize, MinChunksMeasured)))
        return;
    const double seconds = FElapsed + std::chrono::duration<double>(ANow - FStart).count();
    const double rate = seconds > 0 ? static_cast<double>(FBytes) / seconds : 0;
    FElapsed = 0;
    FBytes = 0;
    FChunks = 0;
    FMeasuring = false;
    // Each size is measured twice and judged by the slower measure: on a machine whose other
    // work comes and goes single measures jump, and a window grown on one lucky measure kept
    // its memory and threads for the rest of the run without paying for them.
    FSizeRate = FMeasures == 0 ? rate : std::min(FSizeRate, rate);
    if (++FMeasures < (first ? 1 : MeasuresPerSize))
        return;
    FMeasures = 0;
    if (FSizeRate > FBestRate * Gain) {
        FBestRate = FSizeRate;
        FBestSize = FSize;
        if (FSize >= MaxFound) {
            FSettled = true;
        } else {
            FSize = std::min(FSize * Growth, MaxFound);
            FBeforeGrowth = FSize;
        }
        return;
    }
    FSettled = true;
    FSize = FBestSize;
}
