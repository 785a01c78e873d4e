// How the download finds its window, on a simulated link: a reply comes a round trip after its
// request at the earliest, and the link's bandwidth carries one reply after the other.

#include "engine/DownloadWindow.h"
#include "engine/UpdateFromServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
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

// Runs a download over the link with the window and gives the size it ends with. The server
// sends one reply at a time at the link's bandwidth; each reply arrives a round trip after its
// request at the earliest. A file starts with one request, and no request goes past its end.
int WindowFoundOn(const SimulatedLink& ALink)
{
    TDownloadWindow window(0);
    const auto at = [](double ASeconds) {
        return TDownloadWindow::TClock::time_point(std::chrono::duration_cast<TDownloadWindow::TClock::duration>(
            std::chrono::duration<double>(ASeconds)));
    };
    const double transfer = TUpdateFromServer::ChunkSize / ALink.BytesPerSecond;
    std::deque<double> inFlight; // the times the requests were posted, oldest first
    double lastArrival = 0;
    int postedInFile = 0;
    int deliveredInFile = 0;
    for (int i = 0; i < 5000; ++i) {
        const bool opened = deliveredInFile > 0;
        const int limit = opened ? window.Size() : 1;
        while (static_cast<int>(inFlight.size()) < limit && (ALink.ChunksPerFile == 0 || postedInFile < ALink.ChunksPerFile)) {
            inFlight.push_back(lastArrival);
            ++postedInFile;
        }
        const double posted = inFlight.front();
        inFlight.pop_front();
        lastArrival = std::max(posted + ALink.RoundTripSeconds + transfer, lastArrival + transfer);
        window.Delivered(at(posted), at(lastArrival));
        if (++deliveredInFile == ALink.ChunksPerFile) {
            postedInFile = 0;
            deliveredInFile = 0;
        }
    }
    return window.Size();
}

class WindowOnALink : public testing::TestWithParam<SimulatedLink> {};

TEST_P(WindowOnALink, GrowsWhileRepliesComeUnqueuedAndStopsOnceTheyQueue)
{
    EXPECT_EQ(WindowFoundOn(GetParam()), GetParam().ExpectedWindow);
}

// 20 ms of unlimited bandwidth wants 2 MB in flight and gets the largest window; 100 Mbit/s at
// 20 ms is filled by 250 KB, so 4 chunks; at 50 ms it needs 625 KB, and the window stops at the
// first size past it; a loopback whose rate does not depend on the window keeps the first one.
// Files shorter than a window find the same window as a single file does: the requests alone
// at a file's start are no reason to grow, and the pauses between files no reason to stop.
INSTANTIATE_TEST_SUITE_P(Links, WindowOnALink,
    testing::Values(SimulatedLink{"Unlimited20ms", 0.020, std::numeric_limits<double>::infinity(), TDownloadWindow::MaxFound},
        SimulatedLink{"HundredMegabit20ms", 0.020, 12.5e6, 4}, SimulatedLink{"HundredMegabit50ms", 0.050, 12.5e6, 16},
        SimulatedLink{"Gigabit20ms", 0.020, 125e6, TDownloadWindow::MaxFound},
        SimulatedLink{"CpuBoundLoopback", 0.0001, 300e6, TDownloadWindow::FirstFound},
        SimulatedLink{"HundredMegabit50msFilesOf40Chunks", 0.050, 12.5e6, 16, 40},
        SimulatedLink{"CpuBoundLoopbackFilesOf12Chunks", 0.0001, 300e6, TDownloadWindow::FirstFound, 12},
        SimulatedLink{"Unlimited20msFilesOf12Chunks", 0.020, std::numeric_limits<double>::infinity(), TDownloadWindow::MaxFound, 12}),
    [](const testing::TestParamInfo<SimulatedLink>& AInfo) { return std::string(AInfo.param.Name); });

// One round decides the step: replies that came as fast as one alone take the window to the
// largest at once; replies that waited a little for each other's transfer, fourfold.
TEST(DownloadWindow, StepFollowsHowMuchTheFirstRoundsRepliesWaited)
{
    struct Round {
        std::initializer_list<int> Milliseconds;
        int Size;
    };
    for (const Round& round : {Round{{20, 20, 21, 20}, TDownloadWindow::MaxFound}, Round{{20, 22, 24, 26}, 16},
             Round{{20, 30, 40, 50}, TDownloadWindow::FirstFound}}) {
        TDownloadWindow window(0);
        const TDownloadWindow::TClock::time_point posted{};
        for (int ms : round.Milliseconds)
            window.Delivered(posted, posted + std::chrono::milliseconds(ms));
        EXPECT_EQ(window.Size(), round.Size) << *round.Milliseconds.begin() << "..." << *(round.Milliseconds.end() - 1);
    }
}

TEST(DownloadWindow, SettingFixesIt)
{
    for (int fixed : {1, 7, 64}) {
        TDownloadWindow window(fixed);
        TDownloadWindow::TClock::time_point now{};
        // Round trips that a found window would grow on.
        for (int i = 0; i < 1000; ++i) {
            window.Delivered(now, now + std::chrono::milliseconds(20));
            now += std::chrono::milliseconds(1);
        }
        EXPECT_EQ(window.Size(), fixed);
        EXPECT_TRUE(window.Fixed());
    }
}

} // namespace
