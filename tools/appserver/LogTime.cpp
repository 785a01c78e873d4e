/*
 * Writes the log's timestamp. The text up to the seconds is kept per thread and rebuilt only when
 * the second changes; the milliseconds are worked out from tv_nsec on every call.
 */
#include "tools/appserver/LogTime.h"

#include <cstdio>

namespace {

struct TSecondText {
    time_t Second = -1;
    char Text[32] = {};
    int Length = 0;
};

} // namespace

void AppendLogTime(const struct timespec& ATime, std::string& AOut)
{
    thread_local TSecondText kept;
    // Second starts at -1, and Length 0 means no valid text is kept, so the first call and a call
    // after a failed format both rebuild it.
    if (kept.Second != ATime.tv_sec || kept.Length == 0) {
        struct tm local {};
        localtime_r(&ATime.tv_sec, &local);
        const int length = std::snprintf(kept.Text, sizeof kept.Text, "%04d-%02d-%02d %02d:%02d:%02d",
            local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        // If formatting fails or is cut short, the seconds part is left out of this line and is
        // tried again on the next call.
        kept.Length = length > 0 && length < int(sizeof kept.Text) ? length : 0;
        kept.Second = ATime.tv_sec;
    }
    AOut.append(kept.Text, size_t(kept.Length));
    const long millis = ATime.tv_nsec / 1000000;
    // For example, a tv_nsec of 45,000,000 gives millis 45 and the tail ".045".
    const char tail[4] = {'.', char('0' + millis / 100), char('0' + millis / 10 % 10), char('0' + millis % 10)};
    AOut.append(tail, sizeof tail);
}

void AppendLogTimeNow(std::string& AOut)
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    AppendLogTime(now, AOut);
}
