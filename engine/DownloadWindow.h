#pragma once
// How many chunk requests a download keeps in flight. Fixed by the setting, or found as TCP
// finds its window: it grows while the rate of written bytes grows by a good part with it,
// and goes back to the best size once a larger one no longer paid in two measures (a link's
// round trip times its rate, and no more, is what keeps it busy; more only costs memory).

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
    void Interrupted();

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
    // The measure under way: the stretch since the window was last in use (its start and last
    // delivery), the time of the stretches before, and what all of them delivered.
    TClock::time_point FStart;
    TClock::time_point FLast;
    double FElapsed = 0;
    qint64 FBytes = 0;
    int FChunks = 0;
    // Deliveries still to leave out after the window grew.
    int FBeforeGrowth = 0;
    // Measures taken at the current size, and the slowest of them.
    int FMeasures = 0;
    double FSizeRate = 0;
    double FBestRate = 0;
    int FBestSize = 0;
};
