/*
 * Holds the process-wide server connection. Init reads the SERVER options, from the given ini file
 * or the client parameters, builds a transport and keeps it under FIntfLock; each request goes to
 * that transport through Transport(), which raises while none is set. Jobs, job status, metadata
 * and dataset fetches are built on those calls. The global instance stops job polling before its
 * TNServer is destroyed.
 */
#include "server/NServer.h"

#include "common/ClientIniParams.h"
#include "common/MemIniFile.h"
#include "platform/Exceptions.h"
#include "server/DatasetFetch.h"
#include "server/NServerErrorIntf.h"
#include "server/NServerJob.h"
#include "server/NServerJobThreadTask.h"
#include "server/NServerTask.h"
#include "server/ServerTransport.h"

#include <algorithm>
#include <memory>

namespace {

const QString ServerSection = QStringLiteral("SERVER");

QString ReadServerOption(const TMemIniFile* AIniFile, const QString& AKey)
{
    // A null AIniFile means the client's own parameters, not an empty configuration.
    return AIniFile ? AIniFile->ReadString(ServerSection, AKey) : GetClientIniParam(AKey);
}

// An option is on when it is not given, and otherwise only when it says "TRUE".
bool OptionOn(const QString& AValue)
{
    // So "true" or "True" turn an option on, while "1" or "yes" turn it off.
    return AValue.isEmpty() || AValue.toUpper() == u"TRUE";
}


// At exit the job polling stops before the connection goes, so that no polling thread still
// running finds it gone; a request in flight is given a few seconds to end.
constexpr int ExitPollingWaitMs = 3000;

struct TGlobalServerInstance {
    std::unique_ptr<TNServer> Server = std::make_unique<TNServer>();
    // Members are destroyed after this body runs, so polling stops while Server still exists, and
    // only then is the TNServer deleted.
    ~TGlobalServerInstance() { StopJobPolling(ExitPollingWaitMs); }
};

TGlobalServerInstance GlobalServerInstance;

} // namespace

// Read during static initialisation; GlobalServerInstance is defined earlier in this file, so it
// is already constructed.
TNServer* GlobalServer = GlobalServerInstance.Server.get();
std::function<bool()> ReconnectHook;

TNServer::TNServer() = default;

TNServer::~TNServer()
{
    Done();
}

QString TNServer::GetServerMode(const TMemIniFile* AIniFile)
{
    return ReadServerOption(AIniFile, QStringLiteral("ServerMode")).toUpper();
}

void TNServer::Init(INServerConnectionPtr AIntf)
{
    // Done takes FIntfLock itself, so the lock is taken only after it returns.
    Done();
    std::lock_guard lock(FIntfLock);
    FIntf = std::move(AIntf);
}

void TNServer::Init(const TMemIniFile* AIniFile)
{
    Init(CreateServerTransport(GetServerMode(AIniFile), AIniFile));
    FClientCompression = OptionOn(ReadServerOption(AIniFile, QStringLiteral("ClientCompression")));
    FServerCompression = OptionOn(ReadServerOption(AIniFile, QStringLiteral("ServerCompression")));
    FInteractive = OptionOn(ReadServerOption(AIniFile, QStringLiteral("Interactive")));
    bool ok = false;
    const int window = ReadServerOption(AIniFile, QStringLiteral("DownloadWindow")).trimmed().toInt(&ok);
    // Trimmed and parsed: " 5 " gives 5 when under MaxDownloadWindow, a larger value is cut to it,
    // and a non-number, zero or negative gives 0.
    FDownloadWindow = ok && window > 0 ? std::min(window, MaxDownloadWindow) : 0;
    const qint64 maxSize = ReadServerOption(AIniFile, QStringLiteral("MaxDownloadSize")).trimmed().toLongLong(&ok);
    // Unlike the window, a missing or invalid size falls back to DefaultMaxDownloadSize rather
    // than 0.
    FMaxDownloadSize = ok && maxSize > 0 ? maxSize : DefaultMaxDownloadSize;
}

void TNServer::Done()
{
    Close(false);
    // Declared before the lock, so it is destroyed after the lock is released: the transport's
    // last reference, if this was it, goes without FIntfLock held.
    INServerConnectionPtr dropped;
    std::lock_guard lock(FIntfLock);
    dropped = std::move(FIntf);
}

INServerConnectionPtr TNServer::Intf() const
{
    std::lock_guard lock(FIntfLock);
    // A shared copy: a polling thread keeps the transport alive through its call even if Done
    // drops it meanwhile.
    return FIntf;
}

INServerConnectionPtr TNServer::Transport() const
{
    INServerConnectionPtr intf = Intf();
    if (!intf)
        throw Exception(QStringLiteral("Server connection is not initialized"));
    return intf;
}

bool TNServer::Initialized() const
{
    return Intf() != nullptr;
}

QString TNServer::ConnectionMode() const
{
    const INServerConnectionPtr intf = Intf();
    return intf ? intf->GetConnectionMode() : QString();
}

void TNServer::CheckInit() const
{
    Transport();
}

void TNServer::CheckActive() const
{
    if (!FActive)
        throw Exception(QStringLiteral("Server connection not active"));
}

void TNServer::CheckInactive() const
{
    if (FActive)
        throw Exception(QStringLiteral("Server connection already active"));
}

bool TNServer::AcquireInteractive()
{
    // Succeeds only while the count is zero and then holds one; DisableInteractive holds
    // unconditionally, so after one DisableInteractive every AcquireInteractive fails until
    // EnableInteractive gives it back.
    if (FInteractiveLockCount != 0)
        return false;
    ++FInteractiveLockCount;
    return true;
}

void TNServer::DisableInteractive()
{
    ++FInteractiveLockCount;
}

void TNServer::EnableInteractive()
{
    --FInteractiveLockCount;
}

void TNServer::ProcessJob(const QString& ATask, QString& Data)
{
    Transport()->ProcessJob(ATask, FClientCompression, Data);
}

void TNServer::ProcessJobBytes(const QString& ATask, QByteArray& Data)
{
    Transport()->ProcessJobBytes(ATask, FClientCompression, Data);
}

int TNServer::StartJob(const QString& ATask)
{
    return Transport()->StartJob(ATask);
}

bool TNServer::CancelJob(int AJob_ID)
{
    return Transport()->CancelJob(AJob_ID);
}

void TNServer::FetchJob(int AJob_ID, QString& Data)
{
    Transport()->FetchJob(AJob_ID, Data);
}

void TNServer::GetJobStatus(int AJob_ID, TNServerJobStatus& Data)
{
    // Reset first, so a failing call leaves a default status rather than an older one.
    Data = TNServerJobStatus();
    QVariant status;
    Transport()->GetJobStatus(AJob_ID, status);
    LoadJobStatus(status, Data);
}

void TNServer::ExecJob(const IXMLDOMElement& ADoc, bool AWait, const TNServerJobResultProc& AResultProc,
    INServerJobPtr& Job)
{
    // Job is set before Run, so the caller holds the job even when Run raises or, not awaited,
    // returns before completion.
    auto job = std::make_shared<TNServerJob>(this, ADoc, 1);
    Job = job;
    job->Run(AWait, AResultProc);
}

void TNServer::GetMetadata(const QString& AProviderName, TNServerMetadata& Data)
{
    Data = TNServerMetadata();
    QVariant metadata;
    Transport()->GetMetadata(AProviderName, metadata);
    if (metadata.metaType().id() == QMetaType::QString) {
        const QString text = metadata.toString();
        // A server that reports an error instead of the description is heard, not misread
        // as broken XML.
        INServerErrorPtr error;
        if (ParseServerError(text, error))
            error->RaiseException();
        Data.LoadFromXML(text);
    } else {
        Data.LoadFromVariant(metadata);
    }
}

TNStringMatrix TNServer::Fetch(const QString& ProviderName, const QVariant& paramNames, const QVariant& paramValues,
    const QVariant& fields, const QVariant& indexFieldNames, const QVariant& indexFieldValues, int maxRows,
    const QVariant& headFields, TNStringArray& header, bool& finished, TCurrency& dataVersion, int& recordCount,
    TNStringArray& deletedRecords)
{
    const INServerTaskPtr task = GetNServerTaskIntf(this, 1, QStringLiteral("DATASETFETCH"), QStringLiteral("fetch"));
    task->SetAttribute(QStringLiteral("providerName"), ProviderName);
    task->SetAttribute(QStringLiteral("paramNames"), EncodeFetchList(paramNames));
    task->SetAttribute(QStringLiteral("paramValues"), EncodeFetchList(paramValues));
    task->SetAttribute(QStringLiteral("fields"), EncodeFetchList(fields));
    task->SetAttribute(QStringLiteral("indexFieldNames"), EncodeFetchList(indexFieldNames));
    task->SetAttribute(QStringLiteral("indexFieldValues"), EncodeFetchList(indexFieldValues));
    task->SetAttribute(QStringLiteral("headFields"), EncodeFetchList(headFields));
    task->SetAttribute(QStringLiteral("maxRows"), maxRows);
    // dataVersion goes out as text and is overwritten from the reply, so the next call sends the
    // version just received.
    task->SetAttribute(QStringLiteral("dataVersion"), CurrToStr(dataVersion));
    task->SetAttribute(QStringLiteral("zip_result"), FServerCompression ? QStringLiteral("1") : QStringLiteral("0"));
    // Synchronous: a server error comes out of ExecStr.
    const QString reply = task->ExecStr();

    TNFetchReply chunk = ReadFetchReply(reply);
    header = std::move(chunk.Header);
    deletedRecords = std::move(chunk.Deleted);
    finished = chunk.finished;
    recordCount = chunk.recordCount;
    dataVersion = chunk.dataVersion;
    return std::move(chunk.Result);
}
