#include "transport/HttpLibIndy.h"

#include "platform/HeapReuse.h"
#include "server/TransportLimits.h"
#include "transport/HttpErrors.h"
#include "transport/HttpResponse.h"

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace HttpLibIndy {
namespace {

// One pooled handle. FRequestState is true while a request runs on it.
class TfxCurlHandle {
public:
    TfxCurlHandle() : FHttp(curl_easy_init())
    {
        if (!FHttp)
            throw Exception(QStringLiteral("HTTP (INDY): cannot create a connection"));
    }
    ~TfxCurlHandle() { curl_easy_cleanup(FHttp); }
    TfxCurlHandle(const TfxCurlHandle&) = delete;
    TfxCurlHandle& operator=(const TfxCurlHandle&) = delete;

    CURL* Handle() const { return FHttp; }
    // Drops the handle's connections after a failure.
    void Disconnect()
    {
        CURL* fresh = curl_easy_init();
        if (!fresh)
            return;
        curl_easy_cleanup(FHttp);
        FHttp = fresh;
    }

    std::atomic<bool> FRequestState {false};
    std::atomic<int> FRequests {0};

private:
    CURL* FHttp;
};

class TRequestState {
public:
    explicit TRequestState(TfxCurlHandle& AConnection) : FConnection(AConnection) {}
    ~TRequestState() { FConnection.FRequestState.store(false, std::memory_order_release); }

private:
    TfxCurlHandle& FConnection;
};

// A larger announced body still arrives, only without being reserved for beforehand.
constexpr qint64 MaxReservedBody = 64 << 20;

using TClock = std::chrono::steady_clock;

// Why a transfer was cut short by this back-end rather than by the network.
enum class TCut { None, Stalled, Terminated, TooLarge };

struct TExchange {
    QByteArray Body;
    QStringList Headers;
    QString StatusLine;
    qint64 MaxBody = TransportLimits::MaxReplyBytes;
    int StallSeconds = 0;
    // Every byte that arrives (or leaves: a server reading a large request is not silent) moves it.
    TClock::time_point LastActivity = TClock::now();
    curl_off_t Uploaded = 0;
    TCut Cut = TCut::None;
    // Taken on the request's thread, where the exchange is made.
    const std::atomic<bool>* Cancel = TransportLimits::CancelFlag();
};

size_t WriteBody(char* AData, size_t ASize, size_t ACount, void* AUser)
{
    auto* exchange = static_cast<TExchange*>(AUser);
    const qint64 size = qint64(ASize * ACount);
    exchange->LastActivity = TClock::now();
    // A short count makes libcurl stop the transfer: the rest is never read.
    if (exchange->Body.size() + size > exchange->MaxBody) {
        exchange->Cut = TCut::TooLarge;
        return 0;
    }
    exchange->Body.append(AData, qsizetype(size));
    return ASize * ACount;
}

// Called about once a second while nothing moves, and often while something does.
int TransferProgress(void* AUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t AUploaded)
{
    auto* exchange = static_cast<TExchange*>(AUser);
    const TClock::time_point now = TClock::now();
    if (AUploaded != exchange->Uploaded) {
        exchange->Uploaded = AUploaded;
        exchange->LastActivity = now;
    }
    if (TransportLimits::RequestEnds(exchange->Cancel)) {
        exchange->Cut = TCut::Terminated;
        return 1;
    }
    if (exchange->StallSeconds > 0 && now - exchange->LastActivity >= std::chrono::seconds(exchange->StallSeconds)) {
        exchange->Cut = TCut::Stalled;
        return 1;
    }
    return 0;
}

int SetSocketOptions(void*, curl_socket_t ASocket, curlsocktype)
{
    // A socket that refuses keep-alive still works; only a dead peer is found later.
    TransportLimits::EnableKeepAlive(ASocket);
    return CURL_SOCKOPT_OK;
}

size_t WriteHeader(char* AData, size_t ASize, size_t ACount, void* AUser)
{
    auto* exchange = static_cast<TExchange*>(AUser);
    exchange->LastActivity = TClock::now();
    QString line = QString::fromLatin1(AData, qsizetype(ASize * ACount)).trimmed();
    if (line.startsWith(u"HTTP/")) {
        // A new response begins (after "100 Continue", a proxy's CONNECT answer, an auth round).
        exchange->StatusLine = line;
        exchange->Headers.clear();
    } else if (!line.isEmpty()) {
        exchange->Headers << line;
        // The body arrives in pieces of a few KB: one allocation for all of it, within reason.
        if (line.startsWith(QLatin1String("content-length:"), Qt::CaseInsensitive)) {
            bool ok = false;
            const qint64 length = line.mid(15).trimmed().toLongLong(&ok);
            // An announced body over the limit is refused before a byte of it is read.
            if (ok && length > exchange->MaxBody) {
                exchange->Cut = TCut::TooLarge;
                return 0;
            }
            if (ok && length > 0 && length <= MaxReservedBody)
                exchange->Body.reserve(qsizetype(length));
        }
    }
    return ASize * ACount;
}

QString StatusText(const QString& AStatusLine)
{
    // "HTTP/1.1 404 Not Found"
    return AStatusLine.section(u' ', 2);
}

// The cookie text as the request sends it: parts split at ";" and blanks (a quoted part keeps
// its blanks), empty parts dropped.
QByteArray CookieHeader(const QString& ACookies)
{
    QStringList parts;
    QString current;
    bool quoted = false;
    for (QChar ch : ACookies) {
        if (ch == u'"')
            quoted = !quoted;
        if (!quoted && (ch == u';' || ch == u' ')) {
            if (!current.isEmpty())
                parts << current;
            current.clear();
            continue;
        }
        current += ch;
    }
    if (!current.isEmpty())
        parts << current;
    return parts.join(QStringLiteral("; ")).toUtf8();
}

class TCurlHeaders {
public:
    ~TCurlHeaders() { curl_slist_free_all(FList); }
    void Add(const QByteArray& ALine)
    {
        curl_slist* list = curl_slist_append(FList, ALine.constData());
        if (!list)
            throw std::bad_alloc();
        FList = list;
    }
    curl_slist* List() const { return FList; }

private:
    curl_slist* FList = nullptr;
};

// The socket errors that mean the server cannot be reached or dropped the connection. A reset
// that arrives while the request is still being sent shows as EPIPE on Linux.
bool IsNoConnectionErrno(long AOsErrno)
{
    return AOsErrno == ECONNREFUSED || AOsErrno == ECONNRESET || AOsErrno == ECONNABORTED || AOsErrno == EPIPE;
}

// A transfer this back-end cut short: a stall and a termination are connections the client
// aborted, so they end as a lost connection; an oversized reply has its own message.
[[noreturn]] void RaiseCut(const TExchange& AExchange)
{
    switch (AExchange.Cut) {
    case TCut::Stalled:
        throw EHttpSocketError(ECONNABORTED, QStringLiteral("Socket Error # %1\n%2: no data from the server for %3 seconds")
                                                 .arg(ECONNABORTED)
                                                 .arg(SysErrorMessage(ECONNABORTED))
                                                 .arg(AExchange.StallSeconds));
    case TCut::Terminated:
        throw EHttpSocketError(ECONNABORTED, QStringLiteral("Socket Error # %1\n%2: the program is ending")
                                                 .arg(ECONNABORTED)
                                                 .arg(SysErrorMessage(ECONNABORTED)));
    default:
        throw EHttpClientError(CURLE_FILESIZE_EXCEEDED, TransportLimits::ReplyTooLargeText());
    }
}

[[noreturn]] void RaiseCurlError(CURLcode ACode, long AOsErrno, const char* AErrorBuffer)
{
    QString detail = QString::fromLocal8Bit(AErrorBuffer[0] ? AErrorBuffer : curl_easy_strerror(ACode));
    if (IsNoConnectionErrno(AOsErrno)) {
        throw EHttpSocketError(int(AOsErrno), QStringLiteral("Socket Error # %1\n%2: %3")
                                                  .arg(AOsErrno)
                                                  .arg(SysErrorMessage(int(AOsErrno)), detail));
    }
    throw EHttpClientError(int(ACode), detail);
}

class TfxHttpLib : public IfxHttpLib {
public:
    IfxHttpResponsePtr DoRequest(const TfxHttpRequestParams& AParams) override;
    bool SameError(const std::exception& E, int AErrCode) const override;

    TPoolStats Stats() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        TPoolStats stats;
        for (const auto& connection : FConnections)
            stats.RequestsPerConnection.push_back(connection->FRequests.load());
        return stats;
    }

private:
    TfxCurlHandle& TakeConnection();
    void Configure(CURL* AHandle, const TfxHttpRequestParams& AParams, TCurlHeaders& AHeaders,
                   TExchange& AExchange, char* AErrorBuffer) const;

    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TfxCurlHandle>> FConnections;
};

TfxCurlHandle& TfxHttpLib::TakeConnection()
{
    std::lock_guard<std::mutex> lock(FLock);
    // The most recently added idle handle is the one most likely to hold a live connection.
    for (auto it = FConnections.rbegin(); it != FConnections.rend(); ++it) {
        bool idle = false;
        if ((*it)->FRequestState.compare_exchange_strong(idle, true, std::memory_order_acquire))
            return **it;
    }
    FConnections.push_back(std::make_unique<TfxCurlHandle>());
    FConnections.back()->FRequestState.store(true);
    return *FConnections.back();
}

void TfxHttpLib::Configure(CURL* AHandle, const TfxHttpRequestParams& AParams, TCurlHeaders& AHeaders,
                           TExchange& AExchange, char* AErrorBuffer) const
{
    curl_easy_setopt(AHandle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(AHandle, CURLOPT_ERRORBUFFER, AErrorBuffer);
    curl_easy_setopt(AHandle, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(AHandle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(AHandle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(AHandle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(AHandle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Replies of a hundred KB and more (every chunk of a download) in few reads. Each
    // connection holds its own buffer, and a download keeps up to 64 of them busy: at 256 KB
    // their first touch cost more than the reads saved.
    curl_easy_setopt(AHandle, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(AHandle, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(AHandle, CURLOPT_WRITEDATA, &AExchange);
    curl_easy_setopt(AHandle, CURLOPT_HEADERFUNCTION, WriteHeader);
    curl_easy_setopt(AHandle, CURLOPT_HEADERDATA, &AExchange);
    curl_easy_setopt(AHandle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(AHandle, CURLOPT_XFERINFOFUNCTION, TransferProgress);
    curl_easy_setopt(AHandle, CURLOPT_XFERINFODATA, &AExchange);
    curl_easy_setopt(AHandle, CURLOPT_SOCKOPTFUNCTION, SetSocketOptions);
    AExchange.StallSeconds = AParams.StallSeconds;
    AExchange.MaxBody = AParams.MaxReplyBytes;

    QByteArray url = AParams.URL.toUtf8();
    curl_easy_setopt(AHandle, CURLOPT_URL, url.constData()); // libcurl copies strings

    // An empty proxy also keeps libcurl from taking one from the environment: the settings
    // decide alone.
    QByteArray proxy = AParams.ProxyServer.toUtf8();
    curl_easy_setopt(AHandle, CURLOPT_PROXY, proxy.constData());
    if (!proxy.isEmpty()) {
        if (!AParams.ProxyPort.isEmpty()) {
            bool ok = false;
            long port = AParams.ProxyPort.trimmed().toLong(&ok);
            curl_easy_setopt(AHandle, CURLOPT_PROXYPORT, ok ? port : 80L);
        }
        if (AParams.ProxyAutoAuth) {
            // The user's own logon through GSS-API or NTLM; no account is ever asked for.
            curl_easy_setopt(AHandle, CURLOPT_PROXYAUTH, long(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
            curl_easy_setopt(AHandle, CURLOPT_PROXYUSERPWD, ":");
        } else if (!AParams.ProxyUserName.isEmpty()) {
            QByteArray user = AParams.ProxyUserName.toUtf8();
            QByteArray password = AParams.ProxyPassword.toUtf8();
            curl_easy_setopt(AHandle, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
            curl_easy_setopt(AHandle, CURLOPT_PROXYUSERNAME, user.constData());
            curl_easy_setopt(AHandle, CURLOPT_PROXYPASSWORD, password.constData());
        }
    }

    AHeaders.Add("Accept: */*");
    // libcurl would otherwise hold large bodies back waiting for "100 Continue".
    AHeaders.Add("Expect:");
    AHeaders.Add(AParams.ContentType.isEmpty() ? QByteArray("Content-Type:")
                                               : "Content-Type: " + AParams.ContentType.toUtf8());
    for (const QString& entry : AParams.CustomHeaders) {
        qsizetype eq = entry.indexOf(u'=');
        QString name = eq < 0 ? entry : entry.left(eq);
        QString value = eq < 0 ? QString() : entry.mid(eq + 1);
        // A header without a value is written "name;" so libcurl sends it instead of removing it.
        AHeaders.Add(value.isEmpty() ? name.toUtf8() + ';' : name.toUtf8() + ": " + value.toUtf8());
    }
    curl_easy_setopt(AHandle, CURLOPT_HTTPHEADER, AHeaders.List());

    QByteArray cookies = CookieHeader(AParams.Cookies);
    if (!cookies.isEmpty())
        curl_easy_setopt(AHandle, CURLOPT_COOKIE, cookies.constData());
}

IfxHttpResponsePtr TfxHttpLib::DoRequest(const TfxHttpRequestParams& AParams)
{
    const QString method = AParams.Method.toUpper();
    if (method != u"POST" && method != u"GET")
        throw Exception(QStringLiteral("HTTP (INDY): invalid request method \"%1\"").arg(AParams.Method));
    if (method == u"GET" && !AParams.URLData.isEmpty())
        throw Exception(QStringLiteral("not impemented"));

    TfxCurlHandle& connection = TakeConnection();
    TRequestState state(connection);
    ++connection.FRequests;
    CURL* handle = connection.Handle();
    // Forgets the previous request's options; the handle's live connections stay.
    curl_easy_reset(handle);

    TExchange exchange;
    TCurlHeaders headers;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Configure(handle, AParams, headers, exchange, errorBuffer);
    if (method == u"POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(AParams.URLData.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, AParams.URLData.constData());
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(handle);
    if (rc != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
        connection.Disconnect();
        if (exchange.Cut != TCut::None)
            RaiseCut(exchange);
        RaiseCurlError(rc, osErrno, errorBuffer);
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400)
        throw EHttpProtocolError(int(status), exchange.StatusLine, exchange.Body);
    return std::make_shared<TfxHttpResponse>(int(status), StatusText(exchange.StatusLine), exchange.Headers,
                                             CookiesFromHeaders(exchange.Headers), std::move(exchange.Body));
}

bool TfxHttpLib::SameError(const std::exception& E, int AErrCode) const
{
    if (AErrCode != HttpErrorClass::NoConnection)
        return false;
    const auto* socketError = dynamic_cast<const EHttpSocketError*>(&E);
    if (!socketError)
        return false;
    return IsNoConnectionErrno(socketError->ErrorCode());
}

} // namespace

TPoolStats PoolStatsForTesting(const IfxHttpLib& ALib)
{
    const auto* lib = dynamic_cast<const TfxHttpLib*>(&ALib);
    return lib ? lib->Stats() : TPoolStats();
}

} // namespace HttpLibIndy

IfxHttpLibPtr CreateIndyHttpLib()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // Every request's form and reply take some hundred KB freed right after it: without this
    // the heap is given back and faulted in again, page by page, on each request.
    KeepFreedMemoryForReuse();
    return std::make_shared<HttpLibIndy::TfxHttpLib>();
}
