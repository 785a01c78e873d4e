#pragma once
// The operations of the HTTP protocol: "job_process", "job_start", "job_get_status",
// "job_fetch", "job_cancel" and "get_metadata". A request is first prepared (body decoded,
// task parsed) so that fault rules can look at its object and action, then executed.

#include "tools/appserver/TaskRunner.h"
#include "tools/appserver/WireRequest.h"

#include <memory>
#include <string>

class TDataProviders;
class TFaultRules;
class TJobStore;
class TSessionStore;
struct TFaultRule;

struct TPreparedRequest {
    TWireRequest Wire;
    std::unique_ptr<TParsedTask> Task; // for the operations that carry a task
    QString Object;
    QString Action;
};

struct TReplyInfo {
    bool ZipAsked = false;    // the task asked for "zip_result"
    bool MayCompress = false; // the reply is of a kind that compresses well
};

class TDispatcher {
public:
    TDispatcher(TTaskRunner& ARunner, TJobStore& AJobs, TSessionStore& ASessions, TFaultRules& AFaults);

    // The published data providers that "get_metadata" describes; none by default.
    void SetDataProviders(const TDataProviders* AProviders) { FProviders = AProviders; }

    // Raises EServerFault for a malformed request.
    void Prepare(TWireRequest AWire, TPreparedRequest& APrepared) const;

    // Writes the reply text (error replies included) into AOut. ALongJob, when set, makes a
    // task run as a long job that needs its number of status polls.
    void Execute(TPreparedRequest& APrepared, const TFaultRule* ALongJob, std::string& AOut, TReplyInfo& AInfo);

private:
    void ExecuteTask(TPreparedRequest& APrepared, const TFaultRule* ALongJob, bool AAlwaysJob, std::string& AOut,
        TReplyInfo& AInfo);
    int JobId(const TPreparedRequest& APrepared) const;

    TTaskRunner& FRunner;
    TJobStore& FJobs;
    TSessionStore& FSessions;
    TFaultRules& FFaults;
    const TDataProviders* FProviders = nullptr;
};

// How the log names a prepared request after its operation: "OBJECT/action", and for a
// dataset fetch also the provider it reads ("DATASETFETCH/fetch provider=payments"), so
// that the log tells which data was read. Empty for the operations without a task.
QString RequestLabel(const TPreparedRequest& APrepared);

// Replies compress (when asked and longer than 8192 bytes) unless they carry file bytes:
// a "get_file" chunk is Base64 of content that is often compressed already, and deflating it
// costs far more than sending it.
bool ReplyMayCompress(const QString& AObject, const QString& AAction);
