#pragma once
// TNServerJob: the job of one task document (see INServerJob). A run sends the document once
// from the calling thread; a reply "job started:N" attaches a polling task (TNServerJobThreadTask)
// that polls job N on a pool thread and fetches its result. The job and its polling task hold
// each other while the task runs; the task's end breaks the cycle.
//
// Threads: everything but the polling task's calls happens on the main thread. The result
// text, the status callback, the attached task and the transport are also read or written by
// the polling task and are guarded for it.

#include "server/INServerConnection.h"
#include "server/INServerJob.h"

#include <memory>
#include <mutex>

class TNServerJobThreadTask;

class TNServerJob : public INServerJob, public std::enable_shared_from_this<TNServerJob> {
public:
    // Bit 0 of AFlags: send from the calling thread even when the run is not awaited (every
    // job is made with it).
    TNServerJob(TNServer* AServer, const IXMLDOMElement& ATaskDoc, int AFlags = 1);

    TNServer* GetServer() override { return FServer; }
    IXMLDOMElement GetTaskDoc() override { return FTaskDoc; }
    void SetTaskDoc(const IXMLDOMElement& ADoc) override { FTaskDoc = ADoc; }
    bool IsRunning() override;
    QString GetResultData() override;
    void SetResultData(const QString& AText) override;
    TNServerJobStatusProc GetStatusProc() override;
    void SetStatusProc(const TNServerJobStatusProc& AProc) override;
    void Run(bool AWait, const TNServerJobResultProc& AResultProc) override;
    void WaitFor() override;
    void Cancel() override;
    int GetJobID() override;

    // The transport the current run started with; the polling task asks it, never the
    // TNServer, which may be gone or hold another transport by then. Null before a run.
    INServerConnectionPtr Transport();

    // The polling task's end: the job lets go of it (IsRunning becomes false).
    void DetachTask(const TNServerJobThreadTask* ATask);
    // The queued completion of a run that was not awaited, on the main thread; a redo runs the
    // job again without waiting.
    void CompleteQueued();

private:
    std::shared_ptr<TNServerJobThreadTask> AttachedTask();
    void RunLoop(bool AWait);
    // True when the run is over here: answered at once, or awaited.
    bool DoRun(bool AWait);
    // Sends the task document; returns the server's job number, or -1 when the text is final.
    int SendOnce(QString& AResult);

    TNServer* const FServer;
    IXMLDOMElement FTaskDoc;
    TNServerJobResultProc FResultProc;
    const int FFlags;

    std::mutex FLock; // guards the four below
    QString FResultData;
    TNServerJobStatusProc FStatusProc;
    std::shared_ptr<TNServerJobThreadTask> FThreadTask;
    INServerConnectionPtr FTransport;
};

// The attributes every run adds to its task document before sending it: the trust code and
// whether the reply may come compressed. Whoever sends a task past a job sends the same text.
void SealTaskDoc(IXMLDOMElement& ADoc, bool AServerCompression);
