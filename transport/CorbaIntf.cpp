/*
 * Implements the CORBA connection over a COM library that wraps an ORB. The constructor reads the
 * service locations, the SSL choice and the stall limit. Connect loads the library, initializes
 * the ORB, configures SSL when asked, and then creates and wires the data set provider, the
 * transaction engine and the session provider. Each remote call goes through Call, which runs it
 * on a detached thread through CallInterruptibly and turns a failed HRESULT into EOleSysError
 * carrying the ORB's reason. Byte replies are taken out of task memory and inflated when marked.
 */
#include "transport/CorbaIntf.h"

#include "common/AppGlobals.h"
#include "common/ClientIniParams.h"
#include "common/Compression.h"
#include "common/ENError.h"
#include "common/MemIniFile.h"
#include "common/QvComObj.h"
#include "platform/ComErrors.h"
#include "platform/CurrentProcess.h"
#include "server/TransportLimits.h"

#include <QFileInfo>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

// What one library call left for its caller. The library keeps the reason of a failure per
// thread, so the thread that made the call reads it.
struct TCorbaCallOutcome {
    // Result is set by the call itself. Reason is filled only on failure. Bytes, Value or Number
    // carry whichever reply that call yields.
    HRESULT Result = S_OK;
    QString Reason;
    QByteArray Bytes;
    QVariant Value;
    std::int32_t Number = 0;
};

namespace {

const QString Section = QStringLiteral("CORBA");
const QString LibraryName = QStringLiteral("ServIntf.dll");

// The texts of the library come in task memory; this takes them over.
QString TakeTaskString(char16_t* AText)
{
    // A null pointer gives an empty string and frees nothing.
    if (!AText)
        return QString();
    QString text = QString::fromUtf16(AText);
    CoTaskMemFree(AText);
    return text;
}

// The pointer stays valid only while AText lives unchanged.
const char16_t* Wide(const QString& AText)
{
    return reinterpret_cast<const char16_t*>(AText.utf16());
}

// A remote call blocks inside the ORB, which cannot be interrupted from outside. It runs on a
// thread of its own while the caller waits in slices; when the program is asked to end, the
// caller stops waiting and reports a lost connection at once. The call, left behind, ends by
// itself at the ORB's call time-out: it holds its own references to everything it uses.
struct TCallState {
    // Lock guards Finished and Outcome, which the worker writes once and the waiting caller reads.
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    TCorbaCallOutcome Outcome;
};

TCorbaCallOutcome CallInterruptibly(const TComPtr<ServIntf::IORBProvider>& AOrb,
                               std::function<void(TCorbaCallOutcome&)> ACall)
{
    const QString ending = QStringLiteral("Нет соединения с сервером приложений.\r\rThe request was interrupted: "
                                          "the program is ending");
    // The check comes before the thread starts, so an ending program starts no new call.
    const std::atomic<bool>* cancel = TransportLimits::CancelFlag();
    if (TransportLimits::RequestEnds(cancel))
        throw EOleSysError(ending, E_ABORT);
    // Shared ownership lets the state outlive a caller that has stopped waiting, since the worker
    // still writes into it.
    auto state = std::make_shared<TCallState>();
    // The lambda holds its own copies of the ORB pointer and the call, which keep them alive after
    // CallInterruptibly has returned.
    std::thread([state, orb = AOrb, call = std::move(ACall)] {
        TCorbaCallOutcome outcome;
        try {
            call(outcome);
        } catch (...) {
            // An exception cannot cross the thread, so it becomes E_UNEXPECTED, and the ORB is
            // still asked for a reason below.
            outcome.Result = E_UNEXPECTED;
        }
        if (Failed(outcome.Result) && orb) {
            char16_t* text = nullptr;
            if (Succeeded(orb->GetLastErrorText(&text)))
                outcome.Reason = TakeTaskString(text);
        }
        std::lock_guard lock(state->Lock);
        state->Outcome = std::move(outcome);
        state->Finished = true;
        state->Done.notify_all();
    }).detach();
    std::unique_lock lock(state->Lock);
    // Waits in slices of TerminationCheckMs and checks between them whether the request must end.
    // If it must, the caller throws E_ABORT while the thread keeps running alone.
    while (!state->Done.wait_for(lock, std::chrono::milliseconds(TransportLimits::TerminationCheckMs),
                                 [&] { return state->Finished; })) {
        if (TransportLimits::RequestEnds(cancel))
            throw EOleSysError(ending, E_ABORT);
    }
    // Finished is true here, so the outcome is complete, and it is moved out while the lock is
    // held.
    return std::move(state->Outcome);
}

// The library's byte buffer as an array of ours; the buffer goes back to the task allocator
// also when the copy fails.
QByteArray TakeTaskBytes(std::uint8_t* AData, std::int32_t ASize)
{
    QByteArray bytes;
    try {
        // A null buffer or a size of zero or less gives an empty array. The buffer is freed on
        // both paths, including when the copy throws.
        if (AData && ASize > 0)
            bytes = QByteArray(reinterpret_cast<const char*>(AData), ASize);
    } catch (...) {
        CoTaskMemFree(AData);
        throw;
    }
    CoTaskMemFree(AData);
    return bytes;
}

// The ORB's call time-out that stands for the stall limit: GIOP sends a reply only when the
// server is done, so a call's silence is its length. No limit is the longest the ORB takes.
std::int32_t CallTimeoutMs(int AStallSeconds)
{
    // Zero or less means no limit. The upper bound keeps the product within int: 30 gives 30000
    // ms, while 2147483 or more gives INT_MAX.
    if (AStallSeconds <= 0 || AStallSeconds >= INT_MAX / 1000)
        return INT_MAX;
    return AStallSeconds * 1000;
}

} // namespace

TCorbaIntf::TCorbaIntf(const TMemIniFile* AIniFile)
{
    auto read = [AIniFile](const QString& AKey) {
        // With an ini file the keys come from its CORBA section; without one, they come from the
        // client parameters.
        return AIniFile ? AIniFile->ReadString(Section, AKey) : GetClientIniParam(AKey);
    };
    FSessionProviderLocation = read(QStringLiteral("SessionProvider"));
    FDataSetProviderLocation = read(QStringLiteral("DataSetProvider"));
    FTransactEngineLocation = read(QStringLiteral("TransactEngine"));

    const QString server = read(QStringLiteral("Server"));
    if (!server.isEmpty()) {
        // Each address of a ";"-separated Server value becomes one corbaloc entry per service:
        // "h1:2809;h2:2809" yields
        // "corbaloc:iiop:1.2@h1:2809/SessionProvider;corbaloc:iiop:1.2@h2:2809/SessionProvider". A
        // location that is already set is kept as it is.
        const QStringList addresses = server.split(QLatin1Char(';'));
        auto build = [&addresses](QString& ALocation, const QString& AName) {
            if (!ALocation.isEmpty())
                return;
            QStringList locations;
            for (const QString& address : addresses)
                locations.append(QStringLiteral("corbaloc:iiop:1.2@") + address + QLatin1Char('/') + AName);
            ALocation = locations.join(QLatin1Char(';'));
        };
        build(FSessionProviderLocation, QStringLiteral("SessionProvider"));
        build(FDataSetProviderLocation, QStringLiteral("DataSetProvider"));
        build(FTransactEngineLocation, QStringLiteral("TransactEngine"));
    }
    // All three locations are required, whether they are given directly or built from Server.
    if (FSessionProviderLocation.isEmpty() || FDataSetProviderLocation.isEmpty() || FTransactEngineLocation.isEmpty())
        throw Exception(QStringLiteral("В ini-файле '%1' не найдены параметры соединения к серверу")
                            .arg(AIniFile ? AIniFile->FileName() : IniFileName));

    // Only "TRUE", in any case, turns SSL on; any other value, empty included, leaves it off.
    FUseSSL = read(QStringLiteral("UseSSL")).compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0;
    FSSLCertificateProviderName = read(QStringLiteral("SSLProvider"));
    FStallSeconds = TransportLimits::StallSeconds(AIniFile);
}

TCorbaIntf::~TCorbaIntf()
{
    // Held references go in the order Disconnect releases them.
    FDataSetProvider.Reset();
    FTransactEngine.Reset();
    FSessionProvider.Reset();
    FOrb.Reset();
}

void TCorbaIntf::LoadLibrary()
{
    QString registered;
    // A class already registered on the system is used, and the program folder is not searched.
    if (FindClassLibrary(ServIntf::Class::ORB, registered))
        return;
    // Beside the program only: a fixed drive-letter folder of developers' machines means
    // nothing on this system. The file is "servintf.dll" as the start-up copies it; the
    // spelling of the library's own name is accepted too.
    const QString folder = QFileInfo(ExecutablePath()).absolutePath();
    for (const QString& name : {QStringLiteral("servintf.dll"), LibraryName}) {
        const QString path = folder + QLatin1Char('/') + name;
        if (QFileInfo(path).isFile()) {
            RegisterLibraryClasses(path);
            return;
        }
    }
    throw Exception(QStringLiteral("Необходимая библиотека \"%1\" не найдена!").arg(LibraryName));
}

void TCorbaIntf::Check(HRESULT AResult) const
{
    // Success codes pass. On failure, the ORB's last error text, when the ORB exists and yields
    // one, becomes the exception's message.
    if (!Failed(AResult))
        return;
    QString reason;
    char16_t* text = nullptr;
    if (FOrb && Succeeded(FOrb->GetLastErrorText(&text)))
        reason = TakeTaskString(text);
    throw EOleSysError(reason, AResult);
}

template <class TInterface>
TComPtr<TInterface> TCorbaIntf::Create(const TGUID& AClassID) const
{
    TComPtr<IUnknown> object = CreateComObjectByClassID(AClassID);
    HRESULT result = S_OK;
    TComPtr<TInterface> typed = object.Query<TInterface>(&result);
    // A failed query raises its own code; an empty pointer with a non-failing code raises
    // E_NOINTERFACE.
    if (!typed)
        throw EOleSysError(QString(), Failed(result) ? result : E_NOINTERFACE);
    return typed;
}

void TCorbaIntf::WireService(ServIntf::IService& AService, const QString& ALocation, bool ATimeout) const
{
    Check(AService.SetLocation(Wide(ALocation)));
    // Failover is set for every service. A call timeout of 0 is set only when ATimeout is true,
    // which Connect passes for the data set provider and the transaction engine.
    Check(AService.SetFailover(true));
    if (ATimeout)
        Check(AService.SetCallTimeout(0));
}

QString TCorbaIntf::GetConnectionMode()
{
    return QStringLiteral("CORBA");
}

void TCorbaIntf::Connect(const QString& AUserName, bool ACertLogin)
{
    LoadLibrary();

    // The ORB comes first, because Check reads its error text and the SSL settings below are
    // applied to it.
    FOrb = Create<ServIntf::IORBProvider>(ServIntf::Class::ORB);
    Check(FOrb->Initialize(1));
    Check(FOrb->SetCallTimeout(CallTimeoutMs(FStallSeconds)));

    // SSL is configured only for a login without certificate when UseSSL is set. The provider is
    // created by the name given in the ini file, and it supplies this user's files and password.
    if (!ACertLogin && FUseSSL) {
        TComPtr<IUnknown> object = CreateComObjectByName(FSSLCertificateProviderName);
        TComPtr<ServIntf::ISSLCertificateProvider> provider = object.Query<ServIntf::ISSLCertificateProvider>();
        if (!provider)
            throw EOleSysError(QString(), E_NOINTERFACE);
        const QString keyFile = TakeTaskString(provider->GetKeyFile(Wide(AUserName)));
        const QString keyPassword = TakeTaskString(provider->GetKeyPassword(Wide(AUserName)));
        const QString authorities = TakeTaskString(provider->GetTrustedAuthorities());
        const QString certificate = TakeTaskString(provider->GetCertificateFile(Wide(AUserName)));
        TComPtr<ServIntf::IORBSSLConfig> ssl = FOrb.Query<ServIntf::IORBSSLConfig>();
        if (!ssl)
            throw EOleSysError(QString(), E_NOINTERFACE);
        Check(ssl->SetUseSSL(true));
        Check(ssl->SetCertificateFile(Wide(certificate)));
        Check(ssl->SetKeyFile(Wide(keyFile)));
        Check(ssl->SetKeyPassword(Wide(keyPassword)));
        Check(ssl->SetTrustedAuthorities(Wide(authorities)));
    }

    FDataSetProvider = Create<ServIntf::IDataSetProvider>(ServIntf::Class::DataSetProvider);
    WireService(*FDataSetProvider.Get(), FDataSetProviderLocation, true);

    FTransactEngine = Create<ServIntf::ITransactEngine>(ServIntf::Class::TransactEngine);
    WireService(*FTransactEngine.Get(), FTransactEngineLocation, true);

    FSessionProvider.Reset();
    FSessionProvider = Create<ServIntf::ISessionProvider>(ServIntf::Class::SessionProvider);
    WireService(*FSessionProvider.Get(), FSessionProviderLocation, false);
}

void TCorbaIntf::Disconnect()
{
    // Forgetting the session cannot fail in the library; even if it did, the objects must go.
    if (FSessionProvider)
        FSessionProvider->SetSessionID(0);
    if (FTransactEngine)
        FTransactEngine->SetSessionID(0);
    if (FDataSetProvider)
        FDataSetProvider->SetSessionID(0);
    // Same order as the destructor: the services go before the ORB.
    FDataSetProvider.Reset();
    FTransactEngine.Reset();
    FSessionProvider.Reset();
    FOrb.Reset();
}

void TCorbaIntf::SetSessionID(qint64 ASessionID)
{
    // The library carries 32-bit sessions: the low half of the server's id.
    const auto session = std::int32_t(quint32(quint64(ASessionID) & 0xFFFFFFFFu));
    // Every service that exists gets the same 32-bit number, so 0x100000005 reaches each of them
    // as 5.
    if (FSessionProvider)
        Check(FSessionProvider->SetSessionID(session));
    if (FTransactEngine)
        Check(FTransactEngine->SetSessionID(session));
    if (FDataSetProvider)
        Check(FDataSetProvider->SetSessionID(session));
}

void TCorbaIntf::PrepareLogout()
{
    // Only the transaction engine's call timeout is changed; without an engine nothing happens.
    if (FTransactEngine)
        Check(FTransactEngine->SetCallTimeout(0));
}

void TCorbaIntf::RequireConnected() const
{
    // The session provider is not required, since job and data calls use only these two.
    if (!FTransactEngine || !FDataSetProvider)
        throw ENError(QStringLiteral("Соединение с сервером приложений не открыто"), -1);
}

TCorbaCallOutcome TCorbaIntf::Call(std::function<void(TCorbaCallOutcome&)> ACall) const
{
    TCorbaCallOutcome outcome = CallInterruptibly(FOrb, std::move(ACall));
    // The failure is raised on the caller's thread, with the reason the worker read.
    if (Failed(outcome.Result))
        throw EOleSysError(outcome.Reason, outcome.Result);
    return outcome;
}

QByteArray TCorbaIntf::ExchangeBytes(
    std::function<HRESULT(ServIntf::ITransactEngineEx&, std::int32_t*, std::uint8_t**)> ACall) const
{
    RequireConnected();
    // The extended interface is queried on each exchange, and the copy captured below keeps it
    // alive for the worker.
    TComPtr<ServIntf::ITransactEngineEx> engine = FTransactEngine.Query<ServIntf::ITransactEngineEx>();
    if (!engine)
        throw Exception(QStringLiteral("Ошибка получения интерфейса ITransactEngineEx"));
    QByteArray bytes = Call([engine, call = std::move(ACall)](TCorbaCallOutcome& AOutcome) {
        std::uint8_t* reply = nullptr;
        std::int32_t size = 0;
        AOutcome.Result = call(*engine.Get(), &size, &reply);
        // The reply buffer is taken over even when the call failed, so it is freed in either case.
        AOutcome.Bytes = TakeTaskBytes(reply, size);
    }).Bytes;
    // The reply is inflated only when marked, and is held to ReplyLimit.
    DecompressIfMarked(bytes, TransportLimits::ReplyLimit());
    return bytes;
}

QString TCorbaIntf::Exchange(
    std::function<HRESULT(ServIntf::ITransactEngineEx&, std::int32_t*, std::uint8_t**)> ACall) const
{
    return QString::fromUtf8(ExchangeBytes(std::move(ACall)));
}

void TCorbaIntf::ProcessJob(const QString& ATask, bool ACompress, QString& Data)
{
    QByteArray bytes;
    ProcessJobBytes(ATask, ACompress, bytes);
    Data = QString::fromUtf8(bytes);
}

void TCorbaIntf::ProcessJobBytes(const QString& ATask, bool ACompress, QByteArray& Data)
{
    QByteArray request = ATask.toUtf8();
    // Compression is left to CompressIfLarge, so a small task may still go out plain.
    if (ACompress)
        CompressIfLarge(request);
    // By value: a call left behind at termination still reads it.
    Data = ExchangeBytes([request](ServIntf::ITransactEngineEx& AEngine, std::int32_t* ASize, std::uint8_t** AReply) {
        return AEngine.ProcessRequest(std::int32_t(request.size()),
                                      reinterpret_cast<const std::uint8_t*>(request.constData()), ASize, AReply);
    });
}

int TCorbaIntf::StartJob(const QString& ATask)
{
    RequireConnected();
    // The engine and the task are captured by copy, so a call left behind at termination still
    // holds them.
    return Call([engine = FTransactEngine, ATask](TCorbaCallOutcome& AOutcome) {
        AOutcome.Result = engine->StartJob(Wide(ATask), &AOutcome.Number);
    }).Number;
}

bool TCorbaIntf::CancelJob(int AJob_ID)
{
    RequireConnected();
    return Call([engine = FTransactEngine, AJob_ID](TCorbaCallOutcome& AOutcome) {
        // Any non-zero number counts as a cancelled job.
        AOutcome.Result = engine->CancelJob(AJob_ID, &AOutcome.Number);
    }).Number != 0;
}

void TCorbaIntf::GetJobStatus(int AJob_ID, QVariant& Data)
{
    RequireConnected();
    // Cleared first, so Data is left empty when the call throws.
    Data = QVariant();
    Data = Call([engine = FTransactEngine, AJob_ID](TCorbaCallOutcome& AOutcome) {
        AOutcome.Result = engine->GetJobStatus(AJob_ID, &AOutcome.Value);
    }).Value;
}

void TCorbaIntf::FetchJob(int AJob_ID, QString& Data)
{
    // Exchange checks the connection and inflates a marked reply before decoding it as UTF-8.
    Data = Exchange([AJob_ID](ServIntf::ITransactEngineEx& AEngine, std::int32_t* ASize, std::uint8_t** AReply) {
        return AEngine.FetchJob(AJob_ID, ASize, AReply);
    });
}

void TCorbaIntf::GetMetadata(const QString& AProviderName, QVariant& Data)
{
    RequireConnected();
    Data = Call([provider = FDataSetProvider, AProviderName](TCorbaCallOutcome& AOutcome) {
        AOutcome.Result = provider->GetMetadata(Wide(AProviderName), &AOutcome.Value);
    }).Value;
}

INServerConnectionPtr CreateCorbaConnection(const TMemIniFile* AIniFile)
{
    // Returns an unconnected instance: every call before Connect fails in RequireConnected.
    return std::make_shared<TCorbaIntf>(AIniFile);
}
