#pragma once
// A job carries one request (a task document) through the server. It sends the document once;
// the server answers at once with the result, or with "job started:" and a job number, and the
// request then runs on the server as a long job that a pool thread polls until it is complete
// and fetches. Every failure while sending, polling or fetching becomes result text, so each
// run ends with a result text that the result layer judges. At the end the job calls its
// completion, which may ask for the same task document to be sent again (Redo).
//
// Threads: a job is made, run, redone and completed on the main thread. Only its polling task
// runs elsewhere; it calls the status callback and, for runs that were not awaited, the
// completion on the main thread. The task document belongs to the main thread.

#include "common/XmlDom.h"
#include "server/NServerJobStatus.h"

#include <QString>

#include <functional>
#include <memory>

class TNServer;
class INServerJob;

using INServerJobPtr = std::shared_ptr<INServerJob>;

// Progress of a long job; called on the main thread while the poller waits for it.
using TNServerJobStatusProc = std::function<void(const TNServerJobStatus& AStatus)>;
// The completion of one run. Redo is false on entry; set to true, the job sends the same task
// document again and completes again.
using TNServerJobResultProc = std::function<void(const INServerJobPtr& AJob, bool& Redo)>;

class INServerJob {
public:
    virtual ~INServerJob() = default;

    // 1. The connection that sends the requests.
    virtual TNServer* GetServer() = 0;
    // 2, 3. The task document's root element.
    virtual IXMLDOMElement GetTaskDoc() = 0;
    virtual void SetTaskDoc(const IXMLDOMElement& ADoc) = 0;
    // 4. A background polling task is attached.
    virtual bool IsRunning() = 0;
    // 5, 6. The result text of the last run; the result layer clears or rewrites it.
    virtual QString GetResultData() = 0;
    virtual void SetResultData(const QString& AText) = 0;
    // 7, 8. The progress callback; may be empty.
    virtual TNServerJobStatusProc GetStatusProc() = 0;
    virtual void SetStatusProc(const TNServerJobStatusProc& AProc) = 0;
    // 9. Runs the job. Awaited, it returns after the job has finished and its completion has
    // run, as often as it was redone. Not awaited, it returns once the request is sent; a long
    // job is then completed later on the main thread. Raises only "Server connection is not
    // initialized", before anything is sent.
    virtual void Run(bool AWait, const TNServerJobResultProc& AResultProc) = 0;
    // 10. Waits without limit for the attached polling task, then detaches it.
    virtual void WaitFor() = 0;
    // 11. When a polling task is attached: asks the server to cancel the job (the answer does
    // not matter) and cancels the task. Polling goes on until the server reports the job
    // complete or a call fails.
    virtual void Cancel() = 0;
    // 12. The server's number of the job being polled; -1 when no task is attached.
    virtual int GetJobID() = 0;
};
