#pragma once
// Long server jobs. A job is started with its result already computed and a number of status
// polls it needs before it reports completion; its owner alone may poll, fetch or cancel it.
// The owner is the session the job was started with; a job started without one (session 0,
// before a login) belongs to the address it was started from, and its number is its secret:
// numbers are drawn at random (31 bits, all the protocol carries), so that a client without a
// session cannot find another's job, a login's among them, by counting. Fetching removes a
// job. Thread-safe.
//
// Results wait in memory for their owners, so what one client may leave there is bounded:
// jobs per session and per address, result bytes per address and in all. A job over a bound
// is refused; the jobs of others are never dropped to make room for it. A result nobody asked
// about for the expiry time is dropped: its client has gone.

#include <QMutex>
#include <QRandomGenerator>
#include <QString>

#include <chrono>
#include <map>
#include <string>
#include <unordered_map>

struct TJobStatus {
    int GlobalWorkAmount = 0;
    int GlobalCompletionStatus = 0;
    QString GlobalTaskName;
    int LocalWorkAmount = 0;
    int LocalCompletionStatus = 0;
    QString LocalTaskName;
};

struct TJobResult {
    std::string Text;
    bool MayCompress = false;
};

// Who asks: the session the request carries (0 without one) and the client's address.
struct TJobOwner {
    qint64 Session = 0;
    std::string Peer;
};

struct TJobLimits {
    size_t PerSession = 64;
    size_t PerAddress = 256;
    size_t Total = 10000;
    size_t BytesPerAddress = size_t(64) * 1024 * 1024;
    size_t Bytes = size_t(256) * 1024 * 1024;
    std::chrono::seconds Expiry {std::chrono::minutes(10)};
};

class TJobStore {
public:
    using Clock = std::chrono::steady_clock;

    explicit TJobStore(const TJobLimits& ALimits = {}) : FLimits(ALimits) {}

    // Raises EServerFault when the job would pass a bound.
    int Start(const TJobOwner& AOwner, int APolls, const QString& ATaskName, TJobResult AResult,
        Clock::time_point ANow = Clock::now());
    // Counts one poll and reports progress; raises EServerFault for an unknown job.
    TJobStatus Poll(int AJobId, const TJobOwner& AOwner, Clock::time_point ANow = Clock::now());
    // The result of a completed job (removed); raises EServerFault when unknown or not done.
    TJobResult Fetch(int AJobId, const TJobOwner& AOwner, Clock::time_point ANow = Clock::now());
    // True when the job existed and had not completed; its result becomes a cancellation error.
    bool Cancel(int AJobId, const TJobOwner& AOwner, Clock::time_point ANow = Clock::now());
    size_t Count();

private:
    struct TJob {
        TJobOwner Owner;
        int Polls = 1;
        int Polled = 0;
        QString TaskName;
        TJobResult Result;
        size_t Bytes = 0; // of the result, as counted against the bounds
        bool Cancelled = false;
        Clock::time_point LastUse;
        bool Complete() const { return Cancelled || Polled >= Polls; }
        bool OwnedBy(const TJobOwner& AOwner) const
        {
            return Owner.Session == AOwner.Session && (Owner.Session != 0 || Owner.Peer == AOwner.Peer);
        }
    };
    struct TUse {
        size_t Jobs = 0;
        size_t Bytes = 0;
    };
    TJob& Find(int AJobId, const TJobOwner& AOwner, Clock::time_point ANow);
    void Erase(std::unordered_map<int, TJob>::iterator AIt);
    void DropExpired(Clock::time_point ANow);
    int NewId();

    const TJobLimits FLimits;
    QMutex FLock;
    QRandomGenerator FRandom {QRandomGenerator::system()->generate()};
    std::unordered_map<int, TJob> FJobs;
    std::unordered_map<qint64, size_t> FOfSession;
    std::unordered_map<std::string, TUse> FOfAddress;
    size_t FBytes = 0;
    Clock::time_point FSwept;
};
