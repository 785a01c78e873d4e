/*
 * Turns each Get and Post call into TfxHttpRequestParams, hands it to Execute, and reports success
 * only for status 200. The overloads funnel into three builders, Get with a response, the binary
 * Post and PostForm, which differ in method, body and content type. The text wrappers read the
 * document stream only after a 200. Execute adds the object's proxy, stall and content-type
 * settings and passes the params to the back-end's DoRequest, following redirects. Errors raised
 * by the back-end pass through unchanged, and SameError asks the same back-end to classify them.
 */
#include "transport/HttpRequest.h"

#include "transport/HttpStreams.h"
#include "platform/Exceptions.h"
#include "transport/SystemProxy.h"

#include <QUrl>

#include <algorithm>

namespace {

const QString MethodGet = QStringLiteral("GET");
const QString MethodPost = QStringLiteral("POST");

// Only 301 and 302 are followed; any other 3xx status is returned to the caller as it arrived.
bool IsRedirect(int AStatus)
{
    return AStatus == 301 || AStatus == 302;
}

// Where a redirect leads: its "Location", relative to the address that answered.
QString RedirectTarget(const QString& AFrom, const IfxHttpResponse& AResponse)
{
    QString location = HeaderValue(AResponse.Headers(), QStringLiteral("Location"));
    if (location.isEmpty())
        throw Exception(QStringLiteral("HTTP %1 redirect from %2 without a \"Location\" header")
                            .arg(AResponse.StatusCode())
                            .arg(AFrom));
    QUrl target = QUrl(AFrom).resolved(QUrl(location));
    QString scheme = target.scheme().toLower();
    if (!target.isValid() || (scheme != u"http" && scheme != u"https") || target.host().isEmpty())
        throw Exception(QStringLiteral("HTTP %1 redirect from %2 to an unsupported address \"%3\"")
                            .arg(AResponse.StatusCode())
                            .arg(AFrom, location));
    return target.toString(QUrl::FullyEncoded);
}

} // namespace

TfxHttpRequest::TfxHttpRequest(IfxHttpLibPtr ALib) : FLib(std::move(ALib)) {}

IfxHttpRequestPtr CreateHttpRequest(const IfxHttpLibPtr& ALib)
{
    return std::make_shared<TfxHttpRequest>(ALib);
}

// Overwrites the proxy and stall fields of AParams on every call. It can only lower MaxReplyBytes,
// never raise it past ReplyLimit, and it replaces the content type only when the object has one.
// AParams.URL ends as the last address asked.
IfxHttpResponsePtr TfxHttpRequest::Execute(TfxHttpRequestParams& AParams) const
{
    AParams.ProxyServer = FProxyServer;
    AParams.ProxyPort = FProxyPort;
    AParams.ProxyAutoAuth = FProxyAutoAuth;
    AParams.ProxyUserName = FProxyUserName;
    AParams.ProxyPassword = FProxyPassword;
    AParams.StallSeconds = FStallSeconds;
    AParams.MaxReplyBytes = std::min(AParams.MaxReplyBytes, TransportLimits::ReplyLimit());
    if (!FContentType.isEmpty())
        AParams.ContentType = FContentType;

    IfxHttpResponsePtr response;
    // The same params go out again with only the URL changed, so a redirected POST is re-sent as a
    // POST with its body. After MaxExchanges exchanges the last redirect is returned as the
    // response.
    for (int exchange = 1;; ++exchange) {
        response = FLib->DoRequest(AParams);
        if (!IsRedirect(response->StatusCode()) || exchange == MaxExchanges)
            break;
        AParams.URL = RedirectTarget(AParams.URL, *response);
    }
    return response;
}

bool TfxHttpRequest::Get(const QString& AURL, const QString& ACookies, IfxHttpResponsePtr& Response)
{
    TfxHttpRequestParams params;
    params.Init(MethodGet, AURL);
    params.Cookies = ACookies;
    params.CustomHeaders = FCustomHeaders;
    Response = Execute(params);
    // Any other status gives false, with Response still set so the caller can read it.
    return Response->StatusCode() == 200;
}

bool TfxHttpRequest::Get(const QString& AURL, const QString& ACookies, QString& AText)
{
    IfxHttpResponsePtr response;
    if (!Get(AURL, ACookies, response))
        return false;
    // The document is read only after a 200; on false AText is left as it was.
    AText = StreamToString(*response->Document());
    return true;
}

bool TfxHttpRequest::Get(const QString& AURL, QString& AText)
{
    return Get(AURL, QString(), AText);
}

bool TfxHttpRequest::GetToFile(const QString& AURL, const QString& AFileName)
{
    IfxHttpResponsePtr response;
    if (!Get(AURL, QString(), response))
        return false;
    // On a status other than 200 the response is dropped and no file is written.
    SaveStreamToFile(*response->Document(), AFileName);
    return true;
}

bool TfxHttpRequest::Post(const QString& AURL, const QByteArray& AData, const QString& ACookies,
                          IfxHttpResponsePtr& Response)
{
    // These overloads send the object's own custom headers.
    return Post(AURL, AData, ACookies, FCustomHeaders, Response);
}

bool TfxHttpRequest::Post(const QString& AURL, const QString& AText, const QString& ACookies,
                          IfxHttpResponsePtr& Response)
{
    return Post(AURL, AText, ACookies, FCustomHeaders, Response);
}

bool TfxHttpRequest::Post(const QString& AURL, const QByteArray& AData, const QString& ACookies,
                          const QStringList& AHeaders, IfxHttpResponsePtr& Response)
{
    TfxHttpRequestParams params;
    params.Init(MethodPost, AURL);
    params.URLData = AData;
    // Execute replaces this type whenever the object's content type is set.
    params.ContentType = HttpContentType::Binary;
    params.Cookies = ACookies;
    params.CustomHeaders = AHeaders;
    Response = Execute(params);
    return Response->StatusCode() == 200;
}

bool TfxHttpRequest::Post(const QString& AURL, const QString& AText, const QString& ACookies,
                          const QStringList& AHeaders, IfxHttpResponsePtr& Response)
{
    // Text goes out as a UTF-8 form body.
    return PostForm(AURL, AText.toUtf8(), ACookies, AHeaders, Response);
}

bool TfxHttpRequest::PostForm(const QString& AURL, const QByteArray& AForm, const QString& ACookies,
                              const QStringList& AHeaders, IfxHttpResponsePtr& Response)
{
    TfxHttpRequestParams params;
    params.Init(MethodPost, AURL);
    params.URLData = AForm;
    params.ContentType = HttpContentType::Form;
    params.Cookies = ACookies;
    params.CustomHeaders = AHeaders;
    Response = Execute(params);
    return Response->StatusCode() == 200;
}

bool TfxHttpRequest::Post(const QString& AURL, const QString& AText, QString& ACookies, QString& AResponseText)
{
    IfxHttpResponsePtr response;
    if (!Post(AURL, AText, QString(), FCustomHeaders, response))
        return false;
    AResponseText = StreamToString(*response->Document());
    // ACookies is set only after a 200 and is otherwise left as it was.
    ACookies = response->Cookies();
    return true;
}

bool TfxHttpRequest::Post(const QString& AURL, const QString& AText, QString& AResponseText)
{
    QString cookies;
    return Post(AURL, AText, cookies, AResponseText);
}

bool TfxHttpRequest::SameError(const std::exception& E, int AErrCode) const
{
    return FLib->SameError(E, AErrCode);
}

bool TfxHttpRequest::UseSystemProxy()
{
    // Only the server and port are replaced; credentials and the auto-authentication flag stay.
    // When no system proxy is found the settings are left alone.
    QString host, port;
    if (!GetSystemProxy(host, port))
        return false;
    FProxyServer = host;
    FProxyPort = port;
    return true;
}
