#include "tools/appserver/JobStore.h"

#include "tools/appserver/ServerFault.h"

int TJobStore::NewId()
{
    for (;;) {
        // Seeded from the system's random source; positive, as a signed 32-bit number.
        const int id = int(FRandom.bounded(1u, 0x80000000u));
        if (FJobs.find(id) == FJobs.end())
            return id;
    }
}

int TJobStore::Start(const TJobOwner& AOwner, int APolls, const QString& ATaskName, TJobResult AResult)
{
    QMutexLocker lock(&FLock);
    while (FJobs.size() >= FCapacity && !FOrder.empty()) {
        FJobs.erase(FOrder.begin()->second);
        FOrder.erase(FOrder.begin());
    }
    const int id = NewId();
    TJob& job = FJobs[id];
    job.Owner = AOwner;
    job.Polls = APolls;
    job.TaskName = ATaskName;
    job.Result = std::move(AResult);
    job.Order = FStarted++;
    FOrder.emplace(job.Order, id);
    return id;
}

TJobStore::TJob& TJobStore::Find(int AJobId, const TJobOwner& AOwner)
{
    const auto it = FJobs.find(AJobId);
    // A job of another owner is reported like a missing one: its number tells nothing.
    if (it == FJobs.end() || !it->second.OwnedBy(AOwner))
        throw EServerFault(ServerCode::NotFound, QStringLiteral("Задание %1 не найдено").arg(AJobId));
    return it->second;
}

TJobStatus TJobStore::Poll(int AJobId, const TJobOwner& AOwner)
{
    QMutexLocker lock(&FLock);
    TJob& job = Find(AJobId, AOwner);
    if (job.Polled < job.Polls)
        ++job.Polled;
    TJobStatus status;
    status.GlobalWorkAmount = job.Polls;
    status.GlobalCompletionStatus = job.Complete() ? job.Polls : job.Polled;
    status.GlobalTaskName = job.TaskName;
    status.LocalWorkAmount = 1;
    status.LocalCompletionStatus = job.Complete() ? 1 : 0;
    status.LocalTaskName = job.TaskName;
    return status;
}

TJobResult TJobStore::Fetch(int AJobId, const TJobOwner& AOwner)
{
    QMutexLocker lock(&FLock);
    TJob& job = Find(AJobId, AOwner);
    if (!job.Complete())
        throw EServerFault(ServerCode::JobState, QStringLiteral("Задание %1 ещё не завершено").arg(AJobId));
    TJobResult result = std::move(job.Result);
    if (job.Cancelled)
        result = {ErrorReplyText(EServerFault(ServerCode::JobState,
                      QStringLiteral("Задание %1 отменено").arg(AJobId))),
            false};
    FOrder.erase(job.Order);
    FJobs.erase(AJobId);
    return result;
}

bool TJobStore::Cancel(int AJobId, const TJobOwner& AOwner)
{
    QMutexLocker lock(&FLock);
    const auto it = FJobs.find(AJobId);
    if (it == FJobs.end() || !it->second.OwnedBy(AOwner) || it->second.Complete())
        return false;
    it->second.Cancelled = true;
    return true;
}

size_t TJobStore::Count()
{
    QMutexLocker lock(&FLock);
    return FJobs.size();
}
