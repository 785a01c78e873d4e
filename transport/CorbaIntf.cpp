#include "transport/CorbaIntf.h"

#include "common/AppGlobals.h"
#include "common/ClientIniParams.h"
#include "common/Compression.h"
#include "common/ENError.h"
#include "common/MemIniFile.h"
#include "common/QvComObj.h"
#include "platform/ComErrors.h"
#include "platform/CurrentProcess.h"

#include <QFileInfo>

namespace {

const QString Section = QStringLiteral("CORBA");
const QString LibraryName = QStringLiteral("ServIntf.dll");

// The texts of the library come in task memory; this takes them over.
QString TakeTaskString(char16_t* AText)
{
    if (!AText)
        return QString();
    QString text = QString::fromUtf16(AText);
    CoTaskMemFree(AText);
    return text;
}

const char16_t* Wide(const QString& AText)
{
    return reinterpret_cast<const char16_t*>(AText.utf16());
}

} // namespace

TCorbaIntf::TCorbaIntf(const TMemIniFile* AIniFile)
{
    auto read = [AIniFile](const QString& AKey) {
        return AIniFile ? AIniFile->ReadString(Section, AKey) : GetClientIniParam(AKey);
    };
    FSessionProviderLocation = read(QStringLiteral("SessionProvider"));
    FDataSetProviderLocation = read(QStringLiteral("DataSetProvider"));
    FTransactEngineLocation = read(QStringLiteral("TransactEngine"));

    const QString server = read(QStringLiteral("Server"));
    if (!server.isEmpty()) {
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
    if (FSessionProviderLocation.isEmpty() || FDataSetProviderLocation.isEmpty() || FTransactEngineLocation.isEmpty())
        throw Exception(QStringLiteral("В ini-файле '%1' не найдены параметры соединения к серверу")
                            .arg(AIniFile ? AIniFile->FileName() : IniFileName));

    FUseSSL = read(QStringLiteral("UseSSL")).compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0;
    FSSLCertificateProviderName = read(QStringLiteral("SSLProvider"));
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
    if (!typed)
        throw EOleSysError(QString(), Failed(result) ? result : E_NOINTERFACE);
    return typed;
}

void TCorbaIntf::WireService(ServIntf::IService& AService, const QString& ALocation, bool ATimeout) const
{
    Check(AService.SetLocation(Wide(ALocation)));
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

    FOrb = Create<ServIntf::IORBProvider>(ServIntf::Class::ORB);
    Check(FOrb->Initialize(1));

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
    FDataSetProvider.Reset();
    FTransactEngine.Reset();
    FSessionProvider.Reset();
    FOrb.Reset();
}

void TCorbaIntf::SetSessionID(qint64 ASessionID)
{
    // The library carries 32-bit sessions: the low half of the server's id.
    const auto session = std::int32_t(quint32(quint64(ASessionID) & 0xFFFFFFFFu));
    if (FSessionProvider)
        Check(FSessionProvider->SetSessionID(session));
    if (FTransactEngine)
        Check(FTransactEngine->SetSessionID(session));
    if (FDataSetProvider)
        Check(FDataSetProvider->SetSessionID(session));
}

void TCorbaIntf::PrepareLogout()
{
    if (FTransactEngine)
        Check(FTransactEngine->SetCallTimeout(0));
}

void TCorbaIntf::RequireConnected() const
{
    if (!FTransactEngine || !FDataSetProvider)
        throw ENError(QStringLiteral("Соединение с сервером приложений не открыто"), -1);
}

QString TCorbaIntf::Exchange(
    const std::function<HRESULT(ServIntf::ITransactEngineEx&, std::int32_t*, std::uint8_t**)>& ACall) const
{
    RequireConnected();
    TComPtr<ServIntf::ITransactEngineEx> engine = FTransactEngine.Query<ServIntf::ITransactEngineEx>();
    if (!engine)
        throw Exception(QStringLiteral("Ошибка получения интерфейса ITransactEngineEx"));
    std::uint8_t* reply = nullptr;
    std::int32_t size = 0;
    const HRESULT result = ACall(*engine.Get(), &size, &reply);
    QByteArray bytes;
    try {
        if (reply && size > 0)
            bytes = QByteArray(reinterpret_cast<const char*>(reply), size);
    } catch (...) {
        CoTaskMemFree(reply);
        throw;
    }
    CoTaskMemFree(reply);
    Check(result);
    DecompressIfMarked(bytes);
    return QString::fromUtf8(bytes);
}

void TCorbaIntf::ProcessJob(const QString& ATask, bool ACompress, QString& Data)
{
    QByteArray request = ATask.toUtf8();
    if (ACompress)
        CompressIfLarge(request);
    Data = Exchange([&request](ServIntf::ITransactEngineEx& AEngine, std::int32_t* ASize, std::uint8_t** AReply) {
        return AEngine.ProcessRequest(std::int32_t(request.size()),
                                      reinterpret_cast<const std::uint8_t*>(request.constData()), ASize, AReply);
    });
}

int TCorbaIntf::StartJob(const QString& ATask)
{
    RequireConnected();
    std::int32_t job = 0;
    Check(FTransactEngine->StartJob(Wide(ATask), &job));
    return job;
}

bool TCorbaIntf::CancelJob(int AJob_ID)
{
    RequireConnected();
    std::int32_t accepted = 0;
    Check(FTransactEngine->CancelJob(AJob_ID, &accepted));
    return accepted != 0;
}

void TCorbaIntf::GetJobStatus(int AJob_ID, QVariant& Data)
{
    RequireConnected();
    Data = QVariant();
    Check(FTransactEngine->GetJobStatus(AJob_ID, &Data));
}

void TCorbaIntf::FetchJob(int AJob_ID, QString& Data)
{
    Data = Exchange([AJob_ID](ServIntf::ITransactEngineEx& AEngine, std::int32_t* ASize, std::uint8_t** AReply) {
        return AEngine.FetchJob(AJob_ID, ASize, AReply);
    });
}

void TCorbaIntf::GetMetadata(const QString& AProviderName, QVariant& Data)
{
    RequireConnected();
    Check(FDataSetProvider->GetMetadata(Wide(AProviderName), &Data));
}

INServerConnectionPtr CreateCorbaConnection(const TMemIniFile* AIniFile)
{
    return std::make_shared<TCorbaIntf>(AIniFile);
}
