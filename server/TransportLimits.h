#pragma once
// The bounds every transport puts on a request, so that no wait on the server and no reply
// from it is unbounded:
// - the stall limit: a request during which no byte arrives for "StallTimeout" seconds (key of
//   section "SERVER"; default 300, 0 for none) fails as a lost connection. Long server work is
//   legitimate, so the limit counts silence, not the length of the request;
// - TCP keep-alive on every connection, so a dead peer or a dropped NAT entry is found within
//   about two minutes even while the limit above is off;
// - a termination request (TerminationSignals::Requested) ends a request within about a second,
//   also as a lost connection;
// - a reply larger than MaxReplyBytes, or than the bound of the sending thread's TReplyBound,
//   is refused before it is read whole (and a compressed one before it inflates past it).

#include <QString>

#include <QtGlobal>

#include <atomic>

class TMemIniFile;

namespace TransportLimits {

constexpr int DefaultStallSeconds = 300;
// The replies of an update are small (a chunk of a file is about 1.4 MB, the comparison of
// 100,000 files tens of MB); the same bound as for a decompressed body.
constexpr qint64 MaxReplyBytes = qint64(256) * 1024 * 1024;

// The bound on the replies of the requests this thread sends: MaxReplyBytes, or less while a
// TReplyBound lives. Requests sent many at once (a download's window) are bounded each, as a
// reply each at the bound of one would take the memory of all of them.
qint64 ReplyLimit();

class TReplyBound {
public:
    explicit TReplyBound(qint64 ALimit);
    ~TReplyBound();
    TReplyBound(const TReplyBound&) = delete;
    TReplyBound& operator=(const TReplyBound&) = delete;

private:
    qint64 FSaved;
};

// Requests sent from a thread while a TCancelScope lives there end as soon as its flag is set,
// within the time a termination takes and as a lost connection: the replies a download asked
// for ahead and no longer needs are not waited for, whatever the server does with them.
class TCancelScope {
public:
    explicit TCancelScope(const std::atomic<bool>& AFlag);
    ~TCancelScope();
    TCancelScope(const TCancelScope&) = delete;
    TCancelScope& operator=(const TCancelScope&) = delete;

private:
    const std::atomic<bool>* FSaved;
};

// The flag of the calling thread's TCancelScope; null outside one. Taken by a request when it
// begins, for the checks made on other threads.
const std::atomic<bool>* CancelFlag();

// The request that took AFlag is to end now: the program is ending, or the flag is set.
bool RequestEnds(const std::atomic<bool>* AFlag);

// Keep-alive probes start after this much idle time and repeat at the interval; after the
// count of unanswered probes the connection counts as lost (60 + 6 * 10 = 120 seconds). Data
// left unacknowledged for UnacknowledgedSeconds ends the connection too.
constexpr int KeepAliveIdleSeconds = 60;
constexpr int KeepAliveIntervalSeconds = 10;
constexpr int KeepAliveProbes = 6;
constexpr int UnacknowledgedSeconds = 120;

// How often a blocked request looks at the termination request, in milliseconds.
constexpr int TerminationCheckMs = 200;

// "StallTimeout" of section "SERVER" of AIniFile, or of the connection parameter table when it
// is nullptr: whole seconds, 0 for no limit. Absent, empty, negative or not a number: the
// default.
int StallSeconds(const TMemIniFile* AIniFile);

// Switches keep-alive on for the socket with the timing above. False when the system refused.
bool EnableKeepAlive(int ASocket);

// "Ответ сервера превышает допустимый размер (N байт)." The text of the refusal of a reply
// larger than MaxReplyBytes, in every transport.
QString ReplyTooLargeText();

} // namespace TransportLimits
