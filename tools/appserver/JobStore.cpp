/*
 * Keeps long jobs and their results for their owners. Start checks every bound and records a job;
 * Poll counts polls until it completes, Fetch hands over the result and removes the job, and
 * Cancel marks it complete with an error in place of its result. Every public call but Count takes
 * FLock and first drops expired jobs; Find, Erase and DropExpired expect the lock to be held
 * already. Erase keeps FOfSession, FOfAddress and FBytes in step with FJobs, so every removal goes
 * through it.
 */
#include "tools/appserver/JobStore.h"

#include "tools/appserver/ServerFault.h"

namespace {

// The JobState fault with which Start refuses a job over a bound; AWhat names the bound that was
// reached.
EServerFault TooMuch(const QString& AWhat)
{
    return EServerFault(ServerCode::JobState,
        QStringLiteral("Задание не запущено: %1; заберите результаты прежних заданий").arg(AWhat));
}

} // namespace

// Draws until an id unused in FJobs turns up. The upper bound of bounded is exclusive, so ids run
// from 1 to 0x7FFFFFFF and are never 0. FJobs holds at most Total jobs, so a collision is rare.
int TJobStore::NewId()
{
    for (;;) {
        // Seeded from the system's random source; positive, as a signed 32-bit number.
        const int id = int(FRandom.bounded(1u, 0x80000000u));
        if (FJobs.find(id) == FJobs.end())
            return id;
    }
}

// Undoes all that Start counted for the job: the session's count (kept only for non-zero
// sessions), the address's jobs and bytes, and the total bytes. A tally that falls to zero jobs is
// erased, so the maps hold only owners that still have jobs. AIt must be valid and is invalid
// afterwards.
void TJobStore::Erase(std::unordered_map<int, TJob>::iterator AIt)
{
    const TJob& job = AIt->second;
    if (job.Owner.Session != 0) {
        const auto session = FOfSession.find(job.Owner.Session);
        if (session != FOfSession.end() && --session->second == 0)
            FOfSession.erase(session);
    }
    const auto address = FOfAddress.find(job.Owner.Peer);
    if (address != FOfAddress.end()) {
        address->second.Bytes -= job.Bytes;
        if (--address->second.Jobs == 0)
            FOfAddress.erase(address);
    }
    FBytes -= job.Bytes;
    FJobs.erase(AIt);
}

void TJobStore::DropExpired(Clock::time_point ANow)
{
    // Once a second at most: a sweep walks every job.
    if (ANow - FSwept < std::chrono::seconds(1))
        return;
    FSwept = ANow;
    for (auto it = FJobs.begin(); it != FJobs.end();) {
        // Taken before Erase, which invalidates only the erased iterator.
        const auto next = std::next(it);
        // LastUse is refreshed by Find and Cancel, so a job that is still being polled does not
        // expire.
        if (ANow - it->second.LastUse >= FLimits.Expiry)
            Erase(it);
        it = next;
    }
}

int TJobStore::Start(const TJobOwner& AOwner, int APolls, const QString& ATaskName, TJobResult AResult,
    Clock::time_point ANow)
{
    QMutexLocker lock(&FLock);
    DropExpired(ANow);
    // Only the result text counts against the byte bounds. For example, an address already holding
    // 60 MiB is refused a 5 MiB result under the default 64 MiB per address.
    const size_t bytes = AResult.Text.size();
    // A copy of the address's tally, or zeroes for a new address. find is used rather than
    // operator[] so that a refused job leaves no empty entry behind.
    const TUse address = [&] {
        const auto it = FOfAddress.find(AOwner.Peer);
        return it == FOfAddress.end() ? TUse() : it->second;
    }();
    if (AOwner.Session != 0) {
        const auto it = FOfSession.find(AOwner.Session);
        if (it != FOfSession.end() && it->second >= FLimits.PerSession)
            throw TooMuch(QStringLiteral("у сессии слишком много незабранных заданий"));
    }
    if (address.Jobs >= FLimits.PerAddress)
        throw TooMuch(QStringLiteral("у адреса клиента слишком много незабранных заданий"));
    if (address.Bytes + bytes > FLimits.BytesPerAddress)
        throw TooMuch(QStringLiteral("результаты заданий адреса клиента слишком велики"));
    // Counted after the sweep above, so expired jobs no longer take room.
    if (FJobs.size() >= FLimits.Total || FBytes + bytes > FLimits.Bytes)
        throw TooMuch(QStringLiteral("сервер хранит слишком много результатов заданий"));
    const int id = NewId();
    // The id is fresh, so operator[] inserts a default job, which is then filled in.
    TJob& job = FJobs[id];
    job.Owner = AOwner;
    job.Polls = APolls;
    job.TaskName = ATaskName;
    job.Result = std::move(AResult);
    job.Bytes = bytes;
    job.LastUse = ANow;
    if (AOwner.Session != 0)
        ++FOfSession[AOwner.Session];
    TUse& use = FOfAddress[AOwner.Peer];
    ++use.Jobs;
    use.Bytes += bytes;
    FBytes += bytes;
    return id;
}

// The caller holds FLock. A job another owner holds and a missing job raise the same fault.
TJobStore::TJob& TJobStore::Find(int AJobId, const TJobOwner& AOwner, Clock::time_point ANow)
{
    DropExpired(ANow);
    const auto it = FJobs.find(AJobId);
    // A job of another owner is reported like a missing one: its number tells nothing.
    if (it == FJobs.end() || !it->second.OwnedBy(AOwner))
        throw EServerFault(ServerCode::NotFound, QStringLiteral("Задание %1 не найдено").arg(AJobId));
    it->second.LastUse = ANow;
    return it->second;
}

TJobStatus TJobStore::Poll(int AJobId, const TJobOwner& AOwner, Clock::time_point ANow)
{
    QMutexLocker lock(&FLock);
    TJob& job = Find(AJobId, AOwner, ANow);
    // Polled never passes Polls. With Polls 3, the polls report 1/3, 2/3 and then 3/3 with the
    // local status 1, since the third poll completes the job. With Polls 0 or less the job is
    // complete from the start.
    if (job.Polled < job.Polls)
        ++job.Polled;
    TJobStatus status;
    status.GlobalWorkAmount = job.Polls;
    // A cancelled job reports full progress, because Complete is true for it whatever Polled is.
    status.GlobalCompletionStatus = job.Complete() ? job.Polls : job.Polled;
    status.GlobalTaskName = job.TaskName;
    status.LocalWorkAmount = 1;
    status.LocalCompletionStatus = job.Complete() ? 1 : 0;
    status.LocalTaskName = job.TaskName;
    return status;
}

TJobResult TJobStore::Fetch(int AJobId, const TJobOwner& AOwner, Clock::time_point ANow)
{
    QMutexLocker lock(&FLock);
    TJob& job = Find(AJobId, AOwner, ANow);
    // An unfinished job stays in the store; it can be polled and fetched later.
    if (!job.Complete())
        throw EServerFault(ServerCode::JobState, QStringLiteral("Задание %1 ещё не завершено").arg(AJobId));
    TJobResult result;
    if (job.Cancelled)
        result = {ErrorReplyText(EServerFault(ServerCode::JobState,
                      QStringLiteral("Задание %1 отменено").arg(AJobId))),
            false};
    else
        result = std::move(job.Result);
    // Looked up again because Find returns a reference and Erase needs an iterator. The job is
    // removed whether it was cancelled or not.
    Erase(FJobs.find(AJobId));
    return result;
}

bool TJobStore::Cancel(int AJobId, const TJobOwner& AOwner, Clock::time_point ANow)
{
    QMutexLocker lock(&FLock);
    DropExpired(ANow);
    const auto it = FJobs.find(AJobId);
    // Returns false without raising a fault for an unknown job, another owner's job or a completed
    // job. A cancelled job keeps its bytes counted until it is fetched or expires.
    if (it == FJobs.end() || !it->second.OwnedBy(AOwner) || it->second.Complete())
        return false;
    it->second.Cancelled = true;
    it->second.LastUse = ANow;
    return true;
}

// No sweep is made here, so the count may include expired jobs that have not been dropped yet.
size_t TJobStore::Count()
{
    QMutexLocker lock(&FLock);
    return FJobs.size();
}
