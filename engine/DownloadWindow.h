#pragma once
// How many chunk requests a download keeps in flight. Fixed by the setting, or found as TCP
// finds its window: it grows while the rate of written bytes grows by a good part with it,
// and goes back to the best size once a larger one no longer paid (a link's round trip times
// its rate, and no more, is what keeps it busy; more only costs memory).

#include <QtGlobal>

#include <chrono>

class TDownloadWindow {
public:
    using TClock = std::chrono::steady_clock;

    // AFixed: the setting (0 when the window is to be found).
    explicit TDownloadWindow(int AFixed);

    int Size() const { return FSize; }
    bool Fixed() const { return FFixed; }

    // A chunk of ABytes taken at ANow. The rate measured is that of the whole download over
    // a stretch of time, files' starts and ends included: the rate while a window was in
    // use alone left out the time in which the requests in flight filled up, and made every
    // larger window look faster on a loopback that no window speeds up.
    void Delivered(qint64 ABytes, TClock::time_point ANow);

    // Where the search starts: as TCP's first window, some hundreds of KB, which a slow link
    // fills already and a fast one leaves in a couple of round trips.
    static constexpr int FirstFound = 4;
    // The largest window found without the setting: enough for 6 MB in flight (a 20 ms link
    // at 300 MB/s), and within the connections a server serves at once.
    static constexpr int MaxFound = 64;

private:
    int FSize;
    bool FFixed;
    bool FSettled = false;
    bool FMeasuring = false;
    // The measure under way: its start, and what was delivered since.
    TClock::time_point FStart;
    qint64 FBytes = 0;
    int FChunks = 0;
    // Deliveries still to leave out after the window grew.
    int FBeforeGrowth = 0;
    double FBestRate = 0;
    int FBestSize = 0;
};
