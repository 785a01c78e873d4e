// How the download finds its window, on a simulated link: the rate a window gives is the
// smaller of what a round trip carries and what the link's bandwidth allows.

#include "engine/DownloadWindow.h"
#include "engine/UpdateFromServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

struct SimulatedLink {
    const char* Name;
    double RoundTripSeconds;
    double BytesPerSecond;
    int ExpectedWindow;
    // The download's files, in chunks (0: one endless file). Between two files the window is
    // not in use for a round trip.
    int ChunksPerFile = 0;
};

// Feeds the window deliveries as the link would make them; the window it ends with.
int WindowFoundOn(const SimulatedLink& ALink)
{
    TDownloadWindow window(0);
    TDownloadWindow::TClock::time_point now{};
    const auto seconds = [](double ASeconds) {
        return std::chrono::duration_cast<TDownloadWindow::TClock::duration>(std::chrono::duration<double>(ASeconds));
    };
    for (int i = 0; i < 5000; ++i) {
        if (ALink.ChunksPerFile > 0 && i % ALink.ChunksPerFile == 0)
            now += seconds(ALink.RoundTripSeconds);
        const double perRoundTrip = window.Size() * double(TUpdateFromServer::ChunkSize) / ALink.RoundTripSeconds;
        const double rate = std::min(perRoundTrip, ALink.BytesPerSecond);
        now += seconds(TUpdateFromServer::ChunkSize / rate);
        window.Delivered(TUpdateFromServer::ChunkSize, now);
    }
    return window.Size();
}

class WindowOnALink : public testing::TestWithParam<SimulatedLink> {};

TEST_P(WindowOnALink, GrowsWhileTheRateGrowsAndStopsWhereItNoLongerDoes)
{
    EXPECT_EQ(WindowFoundOn(GetParam()), GetParam().ExpectedWindow);
}

// 20 ms of unlimited bandwidth wants 2 MB in flight and gets the largest window; 100 Mbit/s at
// 20 ms is filled by 250 KB, so 4 chunks; at 50 ms it needs 625 KB, and the window stops at the
// first size past it; a loopback whose rate does not depend on the window keeps the first one.
// Files shorter than a measure find the same window as a single file does, the time between
// files counted in the rate: a window that tried a size and never finished measuring it kept
// it for the rest of the run.
INSTANTIATE_TEST_SUITE_P(Links, WindowOnALink,
    testing::Values(SimulatedLink{"Unlimited20ms", 0.020, std::numeric_limits<double>::infinity(), TDownloadWindow::MaxFound},
        SimulatedLink{"HundredMegabit20ms", 0.020, 12.5e6, 4}, SimulatedLink{"HundredMegabit50ms", 0.050, 12.5e6, 16},
        SimulatedLink{"CpuBoundLoopback", 0.0001, 300e6, TDownloadWindow::FirstFound},
        SimulatedLink{"HundredMegabit50msFilesOf40Chunks", 0.050, 12.5e6, 16, 40},
        SimulatedLink{"CpuBoundLoopbackFilesOf12Chunks", 0.0001, 300e6, TDownloadWindow::FirstFound, 12},
        SimulatedLink{"Unlimited20msFilesOf12Chunks", 0.020, std::numeric_limits<double>::infinity(), TDownloadWindow::MaxFound, 12}),
    [](const testing::TestParamInfo<SimulatedLink>& AInfo) { return std::string(AInfo.param.Name); });

TEST(DownloadWindow, SettingFixesIt)
{
    for (int fixed : {1, 7, 64}) {
        TDownloadWindow window(fixed);
        TDownloadWindow::TClock::time_point now{};
        for (int i = 0; i < 1000; ++i) {
            now += std::chrono::milliseconds(1);
            window.Delivered(TUpdateFromServer::ChunkSize, now);
        }
        EXPECT_EQ(window.Size(), fixed);
        EXPECT_TRUE(window.Fixed());
    }
}

} // namespace
