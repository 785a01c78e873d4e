#pragma once
// Long server jobs. A job is started with its result already computed and a number of status
// polls it needs before it reports completion; its owner alone may poll, fetch or cancel it.
// The owner is the session the job was started with; a job started without one (session 0,
// before a login) belongs to the address it was started from, and its number is its secret:
// numbers are drawn at random (31 bits, all the protocol carries), so that a client without a
// session cannot find another's job, a login's among them, by counting. Fetching removes a
// job. The store holds at most a fixed number of unfetched jobs; the oldest are dropped beyond
// it. Thread-safe.

#include <QMutex>
#include <QRandomGenerator>
#include <QString>

#include <map>
#include <string>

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

class TJobStore {
public:
    explicit TJobStore(size_t ACapacity = 1000) : FCapacity(ACapacity) {}

    int Start(const TJobOwner& AOwner, int APolls, const QString& ATaskName, TJobResult AResult);
    // Counts one poll and reports progress; raises EServerFault for an unknown job.
    TJobStatus Poll(int AJobId, const TJobOwner& AOwner);
    // The result of a completed job (removed); raises EServerFault when unknown or not done.
    TJobResult Fetch(int AJobId, const TJobOwner& AOwner);
    // True when the job existed and had not completed; its result becomes a cancellation error.
    bool Cancel(int AJobId, const TJobOwner& AOwner);
    size_t Count();

private:
    struct TJob {
        TJobOwner Owner;
        int Polls = 1;
        int Polled = 0;
        QString TaskName;
        TJobResult Result;
        bool Cancelled = false;
        quint64 Order = 0;
        bool Complete() const { return Cancelled || Polled >= Polls; }
        bool OwnedBy(const TJobOwner& AOwner) const
        {
            return Owner.Session == AOwner.Session && (Owner.Session != 0 || Owner.Peer == AOwner.Peer);
        }
    };
    TJob& Find(int AJobId, const TJobOwner& AOwner);
    int NewId();

    const size_t FCapacity;
    QMutex FLock;
    QRandomGenerator FRandom {QRandomGenerator::system()->generate()};
    std::map<int, TJob> FJobs;
    // Ids in the order the jobs started: the oldest is dropped first.
    std::map<quint64, int> FOrder;
    quint64 FStarted = 0;
};
