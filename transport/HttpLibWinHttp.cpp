/*
 * Sends one HTTP request per DoRequest call over a new cpp-httplib client, and maps every failure
 * to an EOleSysError carrying a service code. DoRequest checks the URL, sets up the client (stall
 * time-outs, keep-alive and termination watch on each socket, proxy) and builds the request. It
 * then sends it, gathering the body itself so the reply limit holds. A failed send is first
 * checked for a cut made by this back-end (termination, stall, too large; RaiseCut), and only then
 * mapped from the library's error (RaiseError). SameError lets callers recognise the no-connection
 * class among these codes.
 */
#include "transport/HttpLibWinHttp.h"

#include "platform/ComErrors.h"
#include "server/TransportLimits.h"
#include "transport/HttpResponse.h"
#include "transport/TerminationWatch.h"

#include <QUrl>

#include <httplib.h>

#include <chrono>

#include <netdb.h>
#include <sys/socket.h>

namespace HttpLibWinHttp {
namespace {

// "No limit" for the service's time-outs.
constexpr time_t NoLimitSeconds = 24 * 60 * 60;

// Succeeds when getaddrinfo finds any address for the name; the result list is freed whether or
// not the call succeeded.
bool CanResolve(const std::string& AHost)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(AHost.c_str(), nullptr, &hints, &result);
    if (result)
        freeaddrinfo(result);
    return rc == 0;
}

// The code is also written into the text as a signed decimal, since it is a qint32: errTimeout,
// 12002 = 0x2EE2, gives 0x80072EE2, shown as -2147012894.
[[noreturn]] void RaiseCode(qint32 ANumber, const QString& AText)
{
    const qint32 code = HResultFromError(ANumber);
    throw EOleSysError(AText + QStringLiteral("\rError code: %1").arg(code), code);
}

// What ended a request that this back-end cut short itself, rather than the network.
enum class TCut { None, Stalled, Terminated, TooLarge };

// Stalled and Terminated carry their own codes; every other value, TooLarge included, takes the
// default branch and its internal-error code.
[[noreturn]] void RaiseCut(TCut ACut, int AStallSeconds)
{
    switch (ACut) {
    case TCut::Stalled:
        RaiseCode(errTimeout, QStringLiteral("The operation timed out (no data from the server for %1 seconds)")
                                  .arg(AStallSeconds));
    case TCut::Terminated:
        RaiseCode(errOperationCancelled, QStringLiteral("The operation has been canceled (the program is ending)"));
    default:
        RaiseCode(errInternal, TransportLimits::ReplyTooLargeText());
    }
}

// AHostReached is the proxy's name when a proxy is set, so a name failure is judged on the host
// actually contacted.
[[noreturn]] void RaiseError(httplib::Error AError, const std::string& AHostReached)
{
    qint32 number = errInternal;
    QString text;
    switch (AError) {
    case httplib::Error::Connection:
        // The library reports a refused connection and an unknown host alike; a fresh lookup tells
        // them apart, so a name that resolves is taken as a refusal.
        if (CanResolve(AHostReached)) {
            number = errCannotConnect;
            text = QStringLiteral("A connection with the server could not be established");
        } else {
            number = errNameNotResolved;
            text = QStringLiteral("The server name or address could not be resolved");
        }
        break;
    case httplib::Error::ConnectionTimeout:
        number = errTimeout;
        text = QStringLiteral("The operation timed out");
        break;
    case httplib::Error::Read:
    case httplib::Error::Write:
        number = errConnectionError;
        text = QStringLiteral("The connection with the server was terminated abnormally");
        break;
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
    case httplib::Error::SSLServerVerification:
        number = errSecureFailure;
        text = QStringLiteral("A security error occurred");
        break;
    default:
        text = QStringLiteral("An internal error occurred in the HTTP service");
        break;
    }
    // The library's own name for the error is appended in parentheses, after the service text.
    text += QStringLiteral(" (%1)").arg(QString::fromStdString(httplib::to_string(AError)));
    RaiseCode(number, text);
}

// Holds no state: every DoRequest builds and drops its own client, so calls share nothing through
// this object.
class TfxHttpLib : public IfxHttpLib {
public:
    IfxHttpResponsePtr DoRequest(const TfxHttpRequestParams& AParams) override;
    bool SameError(const std::exception& E, int AErrCode) const override;
};

IfxHttpResponsePtr TfxHttpLib::DoRequest(const TfxHttpRequestParams& AParams)
{
    QUrl url(AParams.URL);
    const QString scheme = url.scheme().toLower();
    // Only absolute http and https URLs with a host get through; anything else fails before a
    // connection is tried.
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        throw EOleSysError(QStringLiteral("The URL is invalid: \"%1\"\rError code: %2")
                               .arg(AParams.URL)
                               .arg(HResultFromError(12006)),
                           HResultFromError(12006));
    const int port = url.port(scheme == u"https" ? 443 : 80);
    std::string host = url.host(QUrl::FullyEncoded).toStdString();
    // An IPv6 literal host contains ':' and must be bracketed in the client's base URL, e.g. "::1"
    // becomes "[::1]".
    std::string hostForClient = host.find(':') != std::string::npos ? "[" + host + "]" : host;

    // A termination already requested ends the request before any socket exists, with the same
    // error as a cut made in flight.
    if (TransportLimits::RequestEnds(TransportLimits::CancelFlag()))
        RaiseCut(TCut::Terminated, AParams.StallSeconds);
    // Declared before the client, so it outlives every use the client makes of it.
    TTerminationWatch watch;
    httplib::Client client(scheme.toStdString() + "://" + hostForClient + ":" + std::to_string(port));
    client.set_url_encode(false);
    // With keep-alive off, the connection is closed after this one request, matching a client that
    // lives for one call.
    client.set_keep_alive(false);
    client.set_follow_location(false);
    // The library's time-outs count from the last byte each read or write saw: the stall limit.
    const time_t stallSeconds = AParams.StallSeconds > 0 ? time_t(AParams.StallSeconds) : NoLimitSeconds;
    client.set_connection_timeout(stallSeconds, 0);
    client.set_read_timeout(stallSeconds, 0);
    client.set_write_timeout(stallSeconds, 0);
    // Runs for each socket the client opens, so a proxy or reconnect socket is also watched and
    // gets TCP keep-alive.
    client.set_socket_options([&watch](int ASocket) {
        TransportLimits::EnableKeepAlive(ASocket);
        watch.Attach(ASocket);
    });
    client.enable_server_certificate_verification(true);

    std::string hostReached = host;
    if (!AParams.ProxyServer.isEmpty()) {
        bool ok = false;
        // The port is parsed after trimming; an empty or non-numeric value falls back to 80, e.g.
        // " 8080 " gives 8080 and "abc" gives 80.
        int proxyPort = AParams.ProxyPort.trimmed().toInt(&ok);
        hostReached = AParams.ProxyServer.toStdString();
        client.set_proxy(hostReached, ok ? proxyPort : 80);
        // Logging on to the proxy with the user's own credentials is not available in this
        // stack; with automatic authentication the proxy is used without an account.
        if (!AParams.ProxyAutoAuth && !AParams.ProxyUserName.isEmpty())
            client.set_proxy_basic_auth(AParams.ProxyUserName.toStdString(), AParams.ProxyPassword.toStdString());
    }

    httplib::Request request;
    request.method = AParams.Method.toStdString();
    QString path = url.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = QStringLiteral("/");
    if (url.hasQuery())
        path += u'?' + url.query(QUrl::FullyEncoded);
    request.path = path.toStdString();
    // Asks for an uncompressed body, so the bytes counted against the reply limit are the bytes
    // returned.
    request.headers.emplace("Accept-Encoding", "identity");
    if (!AParams.ContentType.isEmpty())
        request.headers.emplace("Content-Type", AParams.ContentType.toStdString());
    if (!AParams.Cookies.isEmpty())
        request.headers.emplace("Cookie", AParams.Cookies.toStdString());
    // Each entry is "Name=Value", split at the first '=', so the value may itself contain '='; an
    // entry with no '=' is sent as a name with an empty value.
    for (const QString& entry : AParams.CustomHeaders) {
        qsizetype eq = entry.indexOf(u'=');
        request.headers.emplace((eq < 0 ? entry : entry.left(eq)).toStdString(),
                                (eq < 0 ? QString() : entry.mid(eq + 1)).toStdString());
    }
    request.body.assign(AParams.URLData.constData(), size_t(AParams.URLData.size()));

    // The body is gathered here rather than by the library, so that it stops at the limit.
    using TClock = std::chrono::steady_clock;
    TClock::time_point lastActivity = TClock::now();
    QByteArray body;
    TCut cut = TCut::None;
    // Called once the status and headers are in; returning false makes the send fail, and cut
    // records why.
    request.response_handler = [&](const httplib::Response& AResponse) {
        lastActivity = TClock::now();
        // An announced body over the limit is refused before a byte of it is read.
        bool ok = false;
        const qint64 length = QByteArray::fromStdString(AResponse.get_header_value("Content-Length")).trimmed().toLongLong(&ok);
        // A missing or unparsable Content-Length leaves ok false, so the body is let through and
        // checked chunk by chunk below.
        if (ok && length > AParams.MaxReplyBytes) {
            cut = TCut::TooLarge;
            return false;
        }
        return true;
    };
    request.content_receiver = [&](const char* AData, size_t ASize, uint64_t, uint64_t) {
        lastActivity = TClock::now();
        // Checked before appending, so the body never exceeds the limit: with a limit of 1000, 900
        // bytes held and a 200-byte chunk, 1100 > 1000 refuses it.
        if (body.size() + qint64(ASize) > AParams.MaxReplyBytes) {
            cut = TCut::TooLarge;
            return false;
        }
        body.append(AData, qsizetype(ASize));
        return true;
    };

    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    if (!client.send(request, response, error)) {
        // The termination watch is checked first, so a shut socket is reported as termination even
        // though the library sees a read error.
        if (watch.Cut())
            cut = TCut::Terminated;
        // A read or write that waited the whole limit without a byte is the stall, not a reset.
        const bool waitedOut = error == httplib::Error::Read || error == httplib::Error::Write
            || error == httplib::Error::ConnectionTimeout;
        // A read or write error counts as a stall only if the whole limit passed since the last
        // callback activity; a quicker failure stays a connection error. Without a stall limit no
        // failure is taken as a stall.
        if (cut == TCut::None && waitedOut && AParams.StallSeconds > 0
            && TClock::now() - lastActivity >= std::chrono::seconds(AParams.StallSeconds))
            cut = TCut::Stalled;
        if (cut != TCut::None)
            RaiseCut(cut, AParams.StallSeconds);
        // A failed send that still reports Success is turned into Unknown, which RaiseError maps
        // to the internal-error code.
        RaiseError(error == httplib::Error::Success ? httplib::Error::Unknown : error, hostReached);
    }

    QStringList headers;
    QString setCookie;
    // Headers become "Name: Value" lines; of several Set-Cookie headers only the first is kept as
    // the response's cookie.
    for (const auto& [name, value] : response.headers) {
        QString line = QString::fromStdString(name) + QStringLiteral(": ") + QString::fromStdString(value);
        headers << line;
        if (setCookie.isEmpty() && QString::fromStdString(name).compare(u"Set-Cookie", Qt::CaseInsensitive) == 0)
            setCookie = QString::fromStdString(value);
    }
    // Any status that arrived, 3xx to 5xx included, is returned as a response, not raised.
    return std::make_shared<TfxHttpResponse>(response.status, QString::fromStdString(response.reason), headers,
                                             setCookie, std::move(body));
}

bool TfxHttpLib::SameError(const std::exception& E, int AErrCode) const
{
    const auto* error = dynamic_cast<const EOleSysError*>(&E);
    // Only the no-connection class is recognised; any other class, or an exception that is not an
    // EOleSysError, gives false.
    if (AErrCode != HttpErrorClass::NoConnection || !error)
        return false;
    // Besides a refused connection: a server silent past the stall limit (or unreachable until
    // the connection attempt timed out), and a request cut because the program is ending.
    const qint32 code = error->ErrorCode();
    // errTimeout covers both a connect time-out and a stall cut, since RaiseError and RaiseCut
    // give them the same code.
    return code == HResultFromError(errCannotConnect) || code == HResultFromError(errTimeout)
        || code == HResultFromError(errOperationCancelled);
}

} // namespace
} // namespace HttpLibWinHttp

IfxHttpLibPtr CreateWinHttpLib()
{
    return std::make_shared<HttpLibWinHttp::TfxHttpLib>();
}
