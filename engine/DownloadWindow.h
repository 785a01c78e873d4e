#pragma once
// How many chunk requests a download keeps in flight. Fixed by the setting, or found as TCP
// finds its window: it doubles while the rate of written bytes grows by a good part with it,
// and goes back to the best size when two measures at a doubled size no longer paid (a link's round trip times its rate,
// and no more, is what keeps it busy; more only costs memory).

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

    // The largest window found without the setting: enough for 3 MB in flight, and well
    // within the connections a server serves at once.
    static constexpr int MaxFound = 32;

private:
    int FSize;
    bool FFixed;
    bool FSettled = false;
    bool FMeasuring = false;
    TClock::time_point FStart;
    qint64 FBytes = 0;
    int FChunks = 0;
    double FBestRate = 0;
    int FBestSize = 0;
    int FMisses = 0;
};
