/*
 * Routes each HTTP-protocol operation. Prepare decodes a wire request and, for job_process and
 * job_start, parses its task so that object and action are known. Execute then either runs the
 * task, directly or as a job kept in TJobStore, or serves the job and metadata operations. Any
 * EServerFault raised while executing replaces the text written so far with an error reply, so the
 * caller always gets reply text.
 */
#include "tools/appserver/Dispatcher.h"

#include "tools/appserver/DataProviders.h"
#include "tools/appserver/FaultRules.h"
#include "tools/appserver/JobStore.h"
#include "tools/appserver/ServerFault.h"
#include "tools/appserver/SessionStore.h"
#include "tools/appserver/XmlText.h"

#include <charconv>

bool ReplyMayCompress(const QString& AObject, const QString& AAction)
{
    // The object is compared ignoring case but the action exactly: "clientupdate" with "get_file"
    // gives false, while "GET_FILE" still compresses.
    return !(AObject.compare(QLatin1String("CLIENTUPDATE"), Qt::CaseInsensitive) == 0
        && AAction == QLatin1String("get_file"));
}

QString RequestLabel(const TPreparedRequest& APrepared)
{
    if (APrepared.Object.isEmpty())
        return QString();
    // An empty action leaves just the object, with no trailing slash.
    QString label = APrepared.Object + (APrepared.Action.isEmpty() ? QString() : QLatin1Char('/') + APrepared.Action);
    if (APrepared.Task && APrepared.Object.compare(QLatin1String("DATASETFETCH"), Qt::CaseInsensitive) == 0) {
        if (const pugi::xml_attribute provider = APrepared.Task->Root.attribute("providerName"))
            label += QStringLiteral(" provider=") + QString::fromUtf8(provider.value());
    }
    return label;
}

TDispatcher::TDispatcher(TTaskRunner& ARunner, TJobStore& AJobs, TSessionStore& ASessions, TFaultRules& AFaults)
    : FRunner(ARunner)
    , FJobs(AJobs)
    , FSessions(ASessions)
    , FFaults(AFaults)
{
}

void TDispatcher::Prepare(TWireRequest AWire, TPreparedRequest& APrepared) const
{
    // Operations without a task keep a null Task and an empty object and action, so fault rules of
    // the form OBJECT/action never match them.
    APrepared.Wire = std::move(AWire);
    const std::string& method = APrepared.Wire.Method;
    if (method == "job_process" || method == "job_start") {
        APrepared.Task = std::make_unique<TParsedTask>();
        TTaskRunner::Parse(APrepared.Wire.Field("task"), *APrepared.Task);
        APrepared.Object = APrepared.Task->Object;
        APrepared.Action = APrepared.Task->Action;
    }
}

int TDispatcher::JobId(const TPreparedRequest& APrepared) const
{
    const std::string& text = APrepared.Wire.Field("job_id");
    int id = 0;
    // The whole text must be a number: "12x", "" and values beyond int range are rejected.
    // from_chars accepts a leading minus, so "-3" yields -3.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size())
        throw EServerFault(ServerCode::BadRequest,
            QStringLiteral("Неверный номер задания: \"%1\"").arg(QString::fromStdString(text)));
    return id;
}

void TDispatcher::ExecuteTask(TPreparedRequest& APrepared, const TFaultRule* ALongJob, bool AAlwaysJob,
    std::string& AOut, TReplyInfo& AInfo)
{
    TTaskCall call;
    call.Method = QString::fromStdString(APrepared.Wire.Method);
    call.SessionId = APrepared.Wire.SessionId;
    call.Peer = QString::fromStdString(APrepared.Wire.Peer);
    // Touch returns the session's login. Session 0 means no session, and the login stays empty.
    call.Login = call.SessionId != 0 ? FSessions.Touch(call.SessionId) : QString();
    const TParsedTask& task = *APrepared.Task;
    AInfo.ZipAsked = task.ZipResult;
    AInfo.MayCompress = ReplyMayCompress(task.Object, task.Action);
    // Without a long-job rule, job_process writes the task's reply straight into AOut.
    if (ALongJob == nullptr && !AAlwaysJob) {
        FRunner.Run(task, call, AOut);
        return;
    }
    TJobResult result;
    // The compression choice is stored now, because a later job_fetch no longer sees the task.
    result.MayCompress = AInfo.MayCompress && task.ZipResult; // fetched replies follow the asking task
    // The task runs to completion here, before the job is stored. The job keeps the finished text
    // and the number of polls given to Start: the rule's Polls, or 1 without a rule.
    FRunner.Run(task, call, result.Text);
    const QString name = task.Action.isEmpty() ? task.Object : task.Object + QLatin1Char('/') + task.Action;
    const int id = FJobs.Start({call.SessionId, APrepared.Wire.Peer}, ALongJob ? ALongJob->Polls : 1, name, std::move(result));
    // The reply is now a job number, not the task's output, so it is never compressed.
    AInfo.MayCompress = false;
    // job_start always answers with a JOB element. job_process, made a job only by a long-job
    // rule, answers with plain "job started:N".
    if (AAlwaysJob) {
        AOut += "<JOB job_id=\"" + std::to_string(id) + "\"/>";
    } else {
        AOut += "job started:" + std::to_string(id);
    }
}

void TDispatcher::Execute(TPreparedRequest& APrepared, const TFaultRule* ALongJob, std::string& AOut,
    TReplyInfo& AInfo)
{
    // The starting size lets a fault remove exactly this call's output and keep whatever AOut
    // already held.
    const size_t start = AOut.size();
    const std::string& method = APrepared.Wire.Method;
    const QString qmethod = QString::fromStdString(method);
    try {
        if (method == "job_process" || method == "job_start") {
            ExecuteTask(APrepared, ALongJob, method == "job_start", AOut, AInfo);
            return;
        }
        // With no object or action passed, only rules naming the method itself, or "*", can fire
        // here. Task operations returned above, before this check.
        if (const TFaultRule* rule = FFaults.Take(true, qmethod, QString(), QString()))
            throw rule->MakeFault();
        const qint64 session = APrepared.Wire.SessionId;
        // For these operations the session is only refreshed; its login is not needed.
        if (session != 0)
            FSessions.Touch(session);
        const TJobOwner owner {session, APrepared.Wire.Peer};
        if (method == "job_get_status") {
            const TJobStatus status = FJobs.Poll(JobId(APrepared), owner);
            pugi::xml_document doc;
            pugi::xml_node root = doc.append_child("JOB");
            pugi::xml_node node = root.append_child("status");
            node.append_attribute("global_work_amount").set_value(status.GlobalWorkAmount);
            node.append_attribute("global_completion_status").set_value(status.GlobalCompletionStatus);
            SetAttr(node, "global_task_name", status.GlobalTaskName);
            node.append_attribute("local_work_amount").set_value(status.LocalWorkAmount);
            node.append_attribute("local_completion_status").set_value(status.LocalCompletionStatus);
            SetAttr(node, "local_task_name", status.LocalTaskName);
            AOut += ElementMarkup(root);
        } else if (method == "job_fetch") {
            TJobResult result = FJobs.Fetch(JobId(APrepared), owner);
            // The fetch is treated as asked to zip, so compression follows only the flag stored
            // with the result.
            AInfo.ZipAsked = true; // the job's own request decided; its result says whether it may
            AInfo.MayCompress = result.MayCompress;
            AOut += result.Text;
        } else if (method == "job_cancel") {
            const bool ok = FJobs.Cancel(JobId(APrepared), owner);
            AOut += ok ? "<JOB ok=\"1\"/>" : "<JOB ok=\"0\"/>";
        } else if (method == "get_metadata") {
            // A missing provider_name becomes an empty name, which Metadata reports as not found.
            const std::string provider = APrepared.Wire.HasField("provider_name") ? APrepared.Wire.Field("provider_name") : std::string();
            if (FProviders == nullptr)
                throw EServerFault(ServerCode::NotServed,
                    QStringLiteral("Метаданные поставщика \"%1\" недоступны: сервер не публикует наборы данных")
                        .arg(QString::fromStdString(provider)));
            // The data is the application's: only a live session reads even its description.
            if (session == 0 || FSessions.Touch(session).isEmpty())
                throw EServerFault(ServerCode::AccessDenied, QStringLiteral("Сессия не открыта или закрыта сервером"));
            AOut += FProviders->Metadata(provider);
        } else {
            throw EServerFault(ServerCode::BadRequest, QStringLiteral("Неизвестная операция \"%1\"").arg(qmethod));
        }
    } catch (const EServerFault& fault) {
        // Partial output of a failed operation is discarded before the error reply is written.
        AOut.resize(start);
        AOut += ErrorReplyText(fault);
        // Error replies are never compressed.
        AInfo.MayCompress = false;
    }
}
