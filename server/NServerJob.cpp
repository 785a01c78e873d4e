#include "server/NServerJob.h"

#include "common/Md5.h"
#include "platform/Convert.h"
#include "platform/Variant.h"
#include "server/ExceptionToResult.h"
#include "server/NServer.h"
#include "server/NServerJobThreadTask.h"

namespace {

const QString JobStartedMark = QStringLiteral("job started:");

QString TaskTrustCode(const IXMLDOMElement& ADoc)
{
    return TrustCode(ADoc.NodeName(), [&](const QString& AName) { return Variant::ToStr(ADoc.GetAttribute(AName)); });
}

} // namespace

void SealTaskDoc(IXMLDOMElement& ADoc, bool AServerCompression)
{
    ADoc.SetAttribute(QStringLiteral("TRUST_CODE"), TaskTrustCode(ADoc));
    ADoc.SetAttribute(QStringLiteral("zip_result"), AServerCompression ? QStringLiteral("1") : QStringLiteral("0"));
}

TNServerJob::TNServerJob(TNServer* AServer, const IXMLDOMElement& ATaskDoc, int AFlags)
    : FServer(AServer), FTaskDoc(ATaskDoc), FFlags(AFlags)
{
}

std::shared_ptr<TNServerJobThreadTask> TNServerJob::AttachedTask()
{
    std::lock_guard lock(FLock);
    return FThreadTask;
}

bool TNServerJob::IsRunning()
{
    return AttachedTask() != nullptr;
}

QString TNServerJob::GetResultData()
{
    std::lock_guard lock(FLock);
    return FResultData;
}

void TNServerJob::SetResultData(const QString& AText)
{
    std::lock_guard lock(FLock);
    FResultData = AText;
}

TNServerJobStatusProc TNServerJob::GetStatusProc()
{
    std::lock_guard lock(FLock);
    return FStatusProc;
}

void TNServerJob::SetStatusProc(const TNServerJobStatusProc& AProc)
{
    std::lock_guard lock(FLock);
    FStatusProc = AProc;
}

void TNServerJob::Run(bool AWait, const TNServerJobResultProc& AResultProc)
{
    FResultProc = AResultProc;
    // A request nobody waits for must not keep the server busy long before it turns into a job.
    if (!AWait && !FTaskDoc.HasAttribute(u"timeout"))
        FTaskDoc.SetAttribute(QStringLiteral("timeout"), QStringLiteral("1000"));
    SealTaskDoc(FTaskDoc, FServer->ServerCompression());
    RunLoop(AWait);
}

void TNServerJob::RunLoop(bool AWait)
{
    bool redo = false;
    do {
        redo = false;
        if (!DoRun(AWait))
            return; // the polling task completes this run
        if (FResultProc)
            FResultProc(shared_from_this(), redo);
    } while (redo);
}

INServerConnectionPtr TNServerJob::Transport()
{
    std::lock_guard lock(FLock);
    return FTransport;
}

bool TNServerJob::DoRun(bool AWait)
{
    // Raises "Server connection is not initialized" before anything is sent.
    INServerConnectionPtr transport = FServer->Transport();
    {
        std::lock_guard lock(FLock);
        FTransport = std::move(transport);
    }
    SetResultData(QString());
    QString result;
    const int number = SendOnce(result);
    SetResultData(result);
    if (number < 0)
        return true;
    // The starter keeps its own reference, so the task letting go of the job's reference at its
    // end does not disturb the wait.
    auto task = std::make_shared<TNServerJobThreadTask>(shared_from_this(), number, AWait);
    {
        std::lock_guard lock(FLock);
        FThreadTask = task;
    }
    task->Start();
    if (!AWait)
        return false;
    task->Wait();
    return true;
}

int TNServerJob::SendOnce(QString& AResult)
{
    int number = -1;
    try {
        FServer->ProcessJob(FTaskDoc.Xml(), AResult);
        if (AResult.startsWith(JobStartedMark))
            number = StrToInt(QStringView(AResult).mid(JobStartedMark.size()));
    } catch (...) {
        AResult = ExceptionToResult(std::current_exception());
        number = -1;
    }
    return number;
}

void TNServerJob::WaitFor()
{
    const auto task = AttachedTask();
    if (!task)
        return;
    task->Wait();
    DetachTask(task.get());
}

void TNServerJob::Cancel()
{
    const auto task = AttachedTask();
    if (!task)
        return;
    // The server's answer is ignored, a failed request included: the polling goes on either
    // way and reports how the job ended.
    try {
        if (const INServerConnectionPtr transport = Transport())
            transport->CancelJob(task->JobID());
    } catch (...) {
    }
    task->Cancel();
}

int TNServerJob::GetJobID()
{
    const auto task = AttachedTask();
    return task ? task->JobID() : -1;
}

void TNServerJob::DetachTask(const TNServerJobThreadTask* ATask)
{
    std::shared_ptr<TNServerJobThreadTask> released;
    std::lock_guard lock(FLock);
    if (FThreadTask.get() == ATask)
        released = std::move(FThreadTask);
    // released goes after the lock, so the task's last reference never dies under it.
}

void TNServerJob::CompleteQueued()
{
    bool redo = false;
    if (FResultProc)
        FResultProc(shared_from_this(), redo);
    if (redo)
        RunLoop(false);
}
