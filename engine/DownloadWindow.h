#pragma once
// How many chunk requests a download keeps in flight. Fixed by the setting, or found from the
// requests' own round trips: while the requests in flight come back about as soon as a request
// alone does, the link's round trip is what limits the download and a larger window carries
// more per round trip; once they queue up behind each other, the bandwidth or the machines'
// work is what limits it, and more in flight would only cost memory.
//
// A round trip says so after one window of replies, on a link and on a loopback alike, and
// whatever the gaps between files: a rate measured over time needed many windows of replies
// before its noise settled, each of them slow on a distant server.

#include <chrono>
#include <vector>

class TDownloadWindow {
public:
    using TClock = std::chrono::steady_clock;

    // AFixed: the setting (0 when the window is to be found).
    explicit TDownloadWindow(int AFixed);

    int Size() const { return FSize; }
    bool Fixed() const { return FFixed; }

    // A whole chunk's reply came at AArrived to a request posted at APosted. Shorter chunks
    // (a file's end) travel faster and would make every full one look queued.
    void Delivered(TClock::time_point APosted, TClock::time_point AArrived);

    // Where the search starts: some hundreds of KB, which a slow link fills already.
    static constexpr int FirstFound = 4;
    // The largest window found without the setting: enough for 6 MB in flight (a 20 ms link
    // at 300 MB/s), and within the connections a server serves at once.
    static constexpr int MaxFound = 64;

private:
    int FSize;
    bool FFixed;
    bool FSettled;
    TClock::duration FShortest = TClock::duration::max();
    // The round trips of the requests posted at the current size, and since when it holds.
    std::vector<TClock::duration> FRound;
    TClock::time_point FSizeSince = TClock::time_point::min();
};
