#include "tools/appserver/JobStore.h"

#include "tools/appserver/ServerFault.h"

int TJobStore::Start(qint64 AOwner, int APolls, const QString& ATaskName, TJobResult AResult)
{
    QMutexLocker lock(&FLock);
    while (FJobs.size() >= FCapacity)
        FJobs.erase(FJobs.begin());
    const int id = FNextId++;
    TJob& job = FJobs[id];
    job.Owner = AOwner;
    job.Polls = APolls;
    job.TaskName = ATaskName;
    job.Result = std::move(AResult);
    return id;
}

TJobStore::TJob& TJobStore::Find(int AJobId, qint64 AOwner)
{
    const auto it = FJobs.find(AJobId);
    // A job of another session is reported like a missing one: its number tells nothing.
    if (it == FJobs.end() || it->second.Owner != AOwner)
        throw EServerFault(ServerCode::NotFound, QStringLiteral("Задание %1 не найдено").arg(AJobId));
    return it->second;
}

TJobStatus TJobStore::Poll(int AJobId, qint64 AOwner)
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

TJobResult TJobStore::Fetch(int AJobId, qint64 AOwner)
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
    FJobs.erase(AJobId);
    return result;
}

bool TJobStore::Cancel(int AJobId, qint64 AOwner)
{
    QMutexLocker lock(&FLock);
    const auto it = FJobs.find(AJobId);
    if (it == FJobs.end() || it->second.Owner != AOwner || it->second.Complete())
        return false;
    it->second.Cancelled = true;
    return true;
}

size_t TJobStore::Count()
{
    QMutexLocker lock(&FLock);
    return FJobs.size();
}
