#pragma once
// Long server jobs. A job is started with its result already computed and a number of status
// polls it needs before it reports completion; the owning session (the id it was started
// with, 0 before a login) alone may poll, fetch or cancel it. Fetching removes it. The store
// holds at most a fixed number of unfetched jobs; the oldest are dropped beyond it.
// Thread-safe.

#include <QMutex>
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

class TJobStore {
public:
    explicit TJobStore(size_t ACapacity = 1000) : FCapacity(ACapacity) {}

    int Start(qint64 AOwner, int APolls, const QString& ATaskName, TJobResult AResult);
    // Counts one poll and reports progress; raises EServerFault for an unknown job.
    TJobStatus Poll(int AJobId, qint64 AOwner);
    // The result of a completed job (removed); raises EServerFault when unknown or not done.
    TJobResult Fetch(int AJobId, qint64 AOwner);
    // True when the job existed and had not completed; its result becomes a cancellation error.
    bool Cancel(int AJobId, qint64 AOwner);
    size_t Count();

private:
    struct TJob {
        qint64 Owner = 0;
        int Polls = 1;
        int Polled = 0;
        QString TaskName;
        TJobResult Result;
        bool Cancelled = false;
        bool Complete() const { return Cancelled || Polled >= Polls; }
    };
    TJob& Find(int AJobId, qint64 AOwner);

    const size_t FCapacity;
    QMutex FLock;
    int FNextId = 1;
    std::map<int, TJob> FJobs;
};
