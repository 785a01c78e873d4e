#pragma once
// How many chunk requests a download keeps in flight. Fixed by the setting, or found as TCP
// finds its window: it grows while the rate of written bytes grows by a good part with it,
// and goes back to the best size when two measures at a size no longer paid (a link's round
// trip times its rate, and no more, is what keeps it busy; more only costs memory).

#include <QtGlobal>

#include <chrono>

class TDownloadWindow {
public:
    using TClock = std::chrono::steady_clock;

    // AFixed: the setting (0 when the window is to be found).
    explicit TDownloadWindow(int AFixed);

    int Size() const { return FSize; }
    bool Fixed() const { return FFixed; }

    // A chunk of ABytes written at ANow while the whole window was in flight.
    void Delivered(qint64 ABytes, TClock::time_point ANow);
    // The window was not in use (a file's start, its end): the time until the next delivery
    // says nothing of the link.
    void Interrupted() { FMeasuring = false; }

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
    TClock::time_point FStart;
    qint64 FBytes = 0;
    int FChunks = 0;
    // Deliveries still due to requests sent while the window was smaller.
    int FBeforeGrowth = 0;
    double FBestRate = 0;
    int FBestSize = 0;
    int FMisses = 0;
};
