#include "transport/HttpLibWinHttp.h"

#include "platform/ComErrors.h"
#include "transport/HttpResponse.h"

#include <QUrl>

#include <httplib.h>

#include <netdb.h>
#include <sys/socket.h>

namespace HttpLibWinHttp {
namespace {

// "No limit" for the service's time-outs.
constexpr time_t NoLimitSeconds = 24 * 60 * 60;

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

[[noreturn]] void RaiseError(httplib::Error AError, const std::string& AHostReached)
{
    qint32 number = errInternal;
    QString text;
    switch (AError) {
    case httplib::Error::Connection:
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
    text += QStringLiteral(" (%1)").arg(QString::fromStdString(httplib::to_string(AError)));
    qint32 code = HResultFromError(number);
    throw EOleSysError(text + QStringLiteral("\rError code: %1").arg(code), code);
}

class TfxHttpLib : public IfxHttpLib {
public:
    IfxHttpResponsePtr DoRequest(const TfxHttpRequestParams& AParams) override;
    bool SameError(const std::exception& E, int AErrCode) const override;
};

IfxHttpResponsePtr TfxHttpLib::DoRequest(const TfxHttpRequestParams& AParams)
{
    QUrl url(AParams.URL);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        throw EOleSysError(QStringLiteral("The URL is invalid: \"%1\"\rError code: %2")
                               .arg(AParams.URL)
                               .arg(HResultFromError(12006)),
                           HResultFromError(12006));
    const int port = url.port(scheme == u"https" ? 443 : 80);
    std::string host = url.host(QUrl::FullyEncoded).toStdString();
    std::string hostForClient = host.find(':') != std::string::npos ? "[" + host + "]" : host;

    httplib::Client client(scheme.toStdString() + "://" + hostForClient + ":" + std::to_string(port));
    client.set_url_encode(false);
    client.set_keep_alive(false);
    client.set_follow_location(false);
    client.set_connection_timeout(NoLimitSeconds, 0);
    client.set_read_timeout(NoLimitSeconds, 0);
    client.set_write_timeout(NoLimitSeconds, 0);
    client.enable_server_certificate_verification(true);

    std::string hostReached = host;
    if (!AParams.ProxyServer.isEmpty()) {
        bool ok = false;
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
    request.headers.emplace("Accept-Encoding", "identity");
    if (!AParams.ContentType.isEmpty())
        request.headers.emplace("Content-Type", AParams.ContentType.toStdString());
    if (!AParams.Cookies.isEmpty())
        request.headers.emplace("Cookie", AParams.Cookies.toStdString());
    for (const QString& entry : AParams.CustomHeaders) {
        qsizetype eq = entry.indexOf(u'=');
        request.headers.emplace((eq < 0 ? entry : entry.left(eq)).toStdString(),
                                (eq < 0 ? QString() : entry.mid(eq + 1)).toStdString());
    }
    request.body.assign(AParams.URLData.constData(), size_t(AParams.URLData.size()));

    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    if (!client.send(request, response, error))
        RaiseError(error == httplib::Error::Success ? httplib::Error::Unknown : error, hostReached);

    QStringList headers;
    QString setCookie;
    for (const auto& [name, value] : response.headers) {
        QString line = QString::fromStdString(name) + QStringLiteral(": ") + QString::fromStdString(value);
        headers << line;
        if (setCookie.isEmpty() && QString::fromStdString(name).compare(u"Set-Cookie", Qt::CaseInsensitive) == 0)
            setCookie = QString::fromStdString(value);
    }
    return std::make_shared<TfxHttpResponse>(response.status, QString::fromStdString(response.reason), headers,
                                             setCookie,
                                             QByteArray(response.body.data(), qsizetype(response.body.size())));
}

bool TfxHttpLib::SameError(const std::exception& E, int AErrCode) const
{
    const auto* error = dynamic_cast<const EOleSysError*>(&E);
    return AErrCode == HttpErrorClass::NoConnection && error
        && error->ErrorCode() == HResultFromError(errCannotConnect);
}

} // namespace
} // namespace HttpLibWinHttp

IfxHttpLibPtr CreateWinHttpLib()
{
    return std::make_shared<HttpLibWinHttp::TfxHttpLib>();
}
