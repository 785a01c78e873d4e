#pragma once
// The request object: GET and POST through an exchangeable back-end, proxy settings, and
// redirects followed by the object itself (at most five exchanges per request).
//
// Threads: one object may serve several threads at once once its proxy settings and content
// type are set. CustomHeaders() is the object's own list and is NOT safe to fill while another
// thread sends; concurrent callers hand their headers with the request (the AHeaders forms).
// A Boolean result means the final status is 200.

#include "transport/IfxHttpLib.h"
#include "transport/IfxHttpResponse.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>

class IfxHttpRequest {
public:
    virtual ~IfxHttpRequest() = default;

    virtual QString ProxyServer() const = 0;
    virtual void SetProxyServer(const QString& AValue) = 0;
    virtual QString ProxyPort() const = 0;
    virtual void SetProxyPort(const QString& AValue) = 0;
    virtual bool ProxyAutoAuth() const = 0;
    virtual void SetProxyAutoAuth(bool AValue) = 0;
    virtual QString ProxyUserName() const = 0;
    virtual void SetProxyUserName(const QString& AValue) = 0;
    virtual QString ProxyPassword() const = 0;
    virtual void SetProxyPassword(const QString& AValue) = 0;
    // When not empty it replaces the content type of every request.
    virtual QString ContentType() const = 0;
    virtual void SetContentType(const QString& AValue) = 0;
    // Seconds without a byte from the server after which a request fails as a lost
    // connection; 0 for no limit (TransportLimits).
    virtual int StallTimeout() const = 0;
    virtual void SetStallTimeout(int ASeconds) = 0;
    // "name=value" entries sent with the requests that take no header list of their own.
    virtual QStringList& CustomHeaders() = 0;

    virtual bool Get(const QString& AURL, const QString& ACookies, IfxHttpResponsePtr& Response) = 0;
    virtual bool Get(const QString& AURL, const QString& ACookies, QString& AText) = 0;
    virtual bool Get(const QString& AURL, QString& AText) = 0;
    // Writes the body to AFileName only when the status is 200.
    virtual bool GetToFile(const QString& AURL, const QString& AFileName) = 0;

    // Bytes as "application/octet-stream".
    virtual bool Post(const QString& AURL, const QByteArray& AData, const QString& ACookies,
                      IfxHttpResponsePtr& Response) = 0;
    // The UTF-8 bytes of AText as "application/x-www-form-urlencoded;charset=utf-8".
    virtual bool Post(const QString& AURL, const QString& AText, const QString& ACookies,
                      IfxHttpResponsePtr& Response) = 0;
    // No cookies sent; ACookies receives the cookies the response set.
    virtual bool Post(const QString& AURL, const QString& AText, QString& ACookies, QString& AResponseText) = 0;
    virtual bool Post(const QString& AURL, const QString& AText, QString& AResponseText) = 0;

    // The two POST forms with a header list that belongs to this request alone.
    virtual bool Post(const QString& AURL, const QByteArray& AData, const QString& ACookies,
                      const QStringList& AHeaders, IfxHttpResponsePtr& Response) = 0;
    virtual bool Post(const QString& AURL, const QString& AText, const QString& ACookies,
                      const QStringList& AHeaders, IfxHttpResponsePtr& Response) = 0;

    // A form already encoded as its UTF-8 bytes, sent as the text forms send theirs.
    virtual bool PostForm(const QString& AURL, const QByteArray& AForm, const QString& ACookies,
                          const QStringList& AHeaders, IfxHttpResponsePtr& Response) = 0;
    virtual bool SameError(const std::exception& E, int AErrCode) const = 0;
    // Takes the system's proxy host and port when there is one.
    virtual bool UseSystemProxy() = 0;
};

using IfxHttpRequestPtr = std::shared_ptr<IfxHttpRequest>;

IfxHttpRequestPtr CreateHttpRequest(const IfxHttpLibPtr& ALib);
