/*
 * Implements the HTTP connection. The constructor reads the settings, picks a back-end and applies
 * the proxy. Each request operation then becomes one POST, made by either FormRequestBytes (a form
 * with method, sessionid and the operation's fields) or BinaryRequestBytes (the task as a UTF-8
 * body with two headers). Both run the post inside Guarded and pass the response to ReplyBytes,
 * which raises on failure and decompresses. The session id is the only state that changes after
 * construction; each request reads it atomically.
 */
#include "transport/HTTPConnection.h"

#include "common/ClientIniParams.h"
#include "common/Compression.h"
#include "common/ENError.h"
#include "common/MemIniFile.h"
#include "common/XMLPr.h"
#include "platform/HResult.h"
#include "server/TransportLimits.h"
#include "transport/HttpLibIndy.h"
#include "transport/HttpLibWinHttp.h"

#include <QBuffer>

namespace {

const QString Section = QStringLiteral("HTTP");
const QString NoConnectionText = QStringLiteral("Нет соединения с сервером приложений.");

// Runs one request; an error that means "no connection" becomes ENError with E_ABORT, every
// other error passes unchanged.
template <typename TAction>
auto Guarded(const IfxHttpRequest& AHttp, TAction AAction) -> decltype(AAction())
{
    try {
        return AAction();
    } catch (const Exception& E) {
        if (AHttp.SameError(E, HttpErrorClass::NoConnection))
            throw ENError(NoConnectionText + QStringLiteral("\r\r") + E.Message(), E_ABORT);
        throw;
    }
}

} // namespace

TfxHTTPConnection::TfxHTTPConnection(const TMemIniFile* AIniFile)
{
    // With an ini the key is read from section "HTTP"; without one the bare key goes to the
    // connection parameter table.
    auto read = [AIniFile](const QString& AKey) {
        return AIniFile ? AIniFile->ReadString(Section, AKey) : GetClientIniParam(AKey);
    };

    QString lib = read(QStringLiteral("HttpLib"));
    // Any value other than "WINHTTP" after upper-casing falls back to INDY: "winhttp" gives
    // WINHTTP, while "curl" or an empty value gives INDY.
    lib = lib.isEmpty() ? QStringLiteral("INDY") : lib.toUpper();
    FHttpLibName = lib == u"WINHTTP" ? lib : QStringLiteral("INDY");
    FHTTP = CreateHttpRequest(FHttpLibName == u"WINHTTP" ? CreateWinHttpLib() : CreateIndyHttpLib());
    FURL = read(QStringLiteral("URL"));
    FHTTP->SetStallTimeout(TransportLimits::StallSeconds(AIniFile));
    ApplyProxySettings(read(QStringLiteral("ProxyEnable")), read(QStringLiteral("ProxyServer")),
                       read(QStringLiteral("ProxyPort")), read(QStringLiteral("ProxyAuthentication")),
                       read(QStringLiteral("ProxyUser")), read(QStringLiteral("ProxyPassword")));
}

void TfxHTTPConnection::ApplyProxySettings(const QString& AEnable, const QString& AServer, const QString& APort,
                                           const QString& AAuthentication, const QString& AUser,
                                           const QString& APassword)
{
    // An empty "ProxyEnable" with a server named means "use it".
    if (AEnable.toUpper() != u"TRUE" && (!AEnable.isEmpty() || AServer.isEmpty()))
        return;
    if (!AServer.isEmpty()) {
        FHTTP->SetProxyServer(AServer);
        FHTTP->SetProxyPort(APort);
    } else {
        // When the proxy is enabled but no server is named, the system's proxy settings are used
        // instead.
        FHTTP->UseSystemProxy();
    }
    const QString auth = AAuthentication.toUpper();
    // An empty value or AUTO selects automatic authentication, and TRUE or MANUAL selects the
    // given user and password. Any other value, such as "FALSE", leaves the back-end's
    // authentication as it was.
    if (auth.isEmpty() || auth == u"AUTO") {
        FHTTP->SetProxyAutoAuth(true);
    } else if (auth == u"TRUE" || auth == u"MANUAL") {
        FHTTP->SetProxyAutoAuth(false);
        FHTTP->SetProxyUserName(AUser);
        FHTTP->SetProxyPassword(APassword);
    }
}

QByteArray TfxHTTPConnection::ReplyBytes(const IfxHttpResponsePtr& AResponse, bool ASuccess) const
{
    if (!ASuccess)
        throw Exception(AResponse->StatusText());
    QByteArray bytes;
    QIODevice& document = *AResponse->Document();
    if (const auto* buffer = qobject_cast<const QBuffer*>(&document)) {
        // The response's own bytes, shared instead of read out into a copy: once the response
        // is gone they are the caller's alone, and a chunk is decoded where it lies.
        bytes = buffer->data();
        DecompressIfMarked(bytes, TransportLimits::ReplyLimit());
    } else {
        // Any device other than a QBuffer is read out by ReadPayload.
        ReadPayload(document, bytes);
    }
    return bytes;
}

QByteArray TfxHTTPConnection::FormRequestBytes(const QString& AMethod, const TfxHttpParams& AParams)
{
    TfxHttpParams params;
    // The method and session id are set before the caller's fields are appended, so they lead the
    // form.
    params.SetParamValue(QStringLiteral("method"), AMethod);
    // The value is the id from the last SetSessionID, or 0 after Disconnect or before any login.
    params.SetParamValue(QStringLiteral("sessionid"), qint64(FSessionID.load()));
    params.Append(AParams);
    const QByteArray form = params.GetURLBytes();
    return Guarded(*FHTTP, [&] {
        IfxHttpResponsePtr response;
        // A form request carries no headers of its own.
        bool success = FHTTP->PostForm(FURL, form, QString(), QStringList(), response);
        return ReplyBytes(response, success);
    });
}

QString TfxHTTPConnection::FormRequest(const QString& AMethod, const TfxHttpParams& AParams)
{
    return QString::fromUtf8(FormRequestBytes(AMethod, AParams));
}

QByteArray TfxHTTPConnection::BinaryRequestBytes(const QString& AMethod, const QString& ATask)
{
    // Headers travel as "name=value" strings, which the back-end splits at the first "=".
    const QStringList headers {QStringLiteral("method=") + AMethod,
                               QStringLiteral("sessionid=") + QString::number(FSessionID.load())};
    QByteArray body = ATask.toUtf8();
    // The body is compressed in place, so the server receives either plain UTF-8 or the
    // compression framing.
    CompressIfLarge(body);
    return Guarded(*FHTTP, [&] {
        IfxHttpResponsePtr response;
        bool success = FHTTP->Post(FURL, body, QString(), headers, response);
        return ReplyBytes(response, success);
    });
}

QString TfxHTTPConnection::GetConnectionMode()
{
    return QStringLiteral("HTTP");
}

void TfxHTTPConnection::Connect(const QString&, bool) {}

void TfxHTTPConnection::Disconnect()
{
    FSessionID = 0;
}

void TfxHTTPConnection::SetSessionID(qint64 ASessionID)
{
    FSessionID = ASessionID;
}

void TfxHTTPConnection::PrepareLogout() {}

void TfxHTTPConnection::ProcessJob(const QString& ATask, bool ACompress, QString& Data)
{
    QByteArray bytes;
    ProcessJobBytes(ATask, ACompress, bytes);
    // The reply bytes, already decompressed, are decoded as UTF-8.
    Data = QString::fromUtf8(bytes);
}

void TfxHTTPConnection::ProcessJobBytes(const QString& ATask, bool ACompress, QByteArray& Data)
{
    const QString method = QStringLiteral("job_process");
    // With ACompress the task goes as a binary body; without it, the task goes as the form field
    // "task" with no client compression.
    if (ACompress) {
        Data = BinaryRequestBytes(method, ATask);
        return;
    }
    TfxHttpParams params;
    params.SetParamValue(QStringLiteral("task"), ATask);
    Data = FormRequestBytes(method, params);
}

int TfxHTTPConnection::StartJob(const QString& ATask)
{
    TfxHttpParams params;
    params.SetParamValue(QStringLiteral("task"), ATask);
    QString reply = FormRequest(QStringLiteral("job_start"), params);
    // The job id is the integer between `job_id="` and the next quote; for example `<r
    // job_id="17"/>` gives 17.
    return XMLPr::ExtractIntVal(reply, QStringLiteral("job_id=\""), QStringLiteral("\""));
}

bool TfxHTTPConnection::CancelJob(int AJob_ID)
{
    TfxHttpParams params;
    params.SetParamValue(QStringLiteral("job_id"), AJob_ID);
    QString reply = FormRequest(QStringLiteral("job_cancel"), params);
    // Only a positive value counts as success: ok="1" gives true, while ok="0" gives false.
    return XMLPr::ExtractIntVal(reply, QStringLiteral("ok=\""), QStringLiteral("\"")) > 0;
}

void TfxHTTPConnection::GetJobStatus(int AJob_ID, QVariant& Data)
{
    TfxHttpParams params;
    params.SetParamValue(QStringLiteral("job_id"), AJob_ID);
    // The status reaches the caller as the raw reply text held in the QVariant.
    Data = FormRequest(QStringLiteral("job_get_status"), params);
}

void TfxHTTPConnection::FetchJob(int AJob_ID, QString& Data)
{
    TfxHttpParams params;
    params.SetParamValue(QStringLiteral("job_id"), AJob_ID);
    Data = FormRequest(QStringLiteral("job_fetch"), params);
}

void TfxHTTPConnection::GetMetadata(const QString& AProviderName, QVariant& Data)
{
    TfxHttpParams params;
    params.SetParamValue(QStringLiteral("provider_name"), AProviderName);
    Data = FormRequest(QStringLiteral("get_metadata"), params);
}

INServerConnectionPtr CreateHTTPConnection(const TMemIniFile* AIniFile)
{
    // The settings are read here, once, by the constructor.
    return std::make_shared<TfxHTTPConnection>(AIniFile);
}
