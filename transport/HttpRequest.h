/*
 * Declares the request object that keeps proxy, stall, content-type and custom-header settings and
 * applies them to every request it sends through one back-end. The property accessors only store
 * values, which Execute copies into the params of each request at send time. Get and Post
 * overloads build those params.
 */
#pragma once
// The request object over one back-end (see IfxHttpRequest.h for its thread rules).

#include "transport/IfxHttpRequest.h"

namespace HttpContentType {
// The binary Post sends Binary; text Posts and PostForm send Form, which declares the body as
// UTF-8.
inline const QString Binary = QStringLiteral("application/octet-stream");
inline const QString Form = QStringLiteral("application/x-www-form-urlencoded;charset=utf-8");
} // namespace HttpContentType

class TfxHttpRequest : public IfxHttpRequest {
public:
    // The back-end is shared, not owned alone; CreateHttpRequest builds the object over it.
    explicit TfxHttpRequest(IfxHttpLibPtr ALib);

    QString ProxyServer() const override { return FProxyServer; }
    void SetProxyServer(const QString& AValue) override { FProxyServer = AValue; }
    QString ProxyPort() const override { return FProxyPort; }
    void SetProxyPort(const QString& AValue) override { FProxyPort = AValue; }
    bool ProxyAutoAuth() const override { return FProxyAutoAuth; }
    void SetProxyAutoAuth(bool AValue) override { FProxyAutoAuth = AValue; }
    QString ProxyUserName() const override { return FProxyUserName; }
    void SetProxyUserName(const QString& AValue) override { FProxyUserName = AValue; }
    QString ProxyPassword() const override { return FProxyPassword; }
    void SetProxyPassword(const QString& AValue) override { FProxyPassword = AValue; }
    QString ContentType() const override { return FContentType; }
    void SetContentType(const QString& AValue) override { FContentType = AValue; }
    int StallTimeout() const override { return FStallSeconds; }
    // Seconds without data before a transfer ends; the WinHttp back-end treats zero or less as no
    // limit.
    void SetStallTimeout(int ASeconds) override { FStallSeconds = ASeconds; }
    // Returned by reference so callers edit the list in place. Get and the Posts without their own
    // header list send it, each entry as "Name=Value".
    QStringList& CustomHeaders() override { return FCustomHeaders; }

    bool Get(const QString& AURL, const QString& ACookies, IfxHttpResponsePtr& Response) override;
    bool Get(const QString& AURL, const QString& ACookies, QString& AText) override;
    bool Get(const QString& AURL, QString& AText) override;
    bool GetToFile(const QString& AURL, const QString& AFileName) override;
    bool Post(const QString& AURL, const QByteArray& AData, const QString& ACookies,
              IfxHttpResponsePtr& Response) override;
    bool Post(const QString& AURL, const QString& AText, const QString& ACookies,
              IfxHttpResponsePtr& Response) override;
    bool Post(const QString& AURL, const QString& AText, QString& ACookies, QString& AResponseText) override;
    bool Post(const QString& AURL, const QString& AText, QString& AResponseText) override;
    bool Post(const QString& AURL, const QByteArray& AData, const QString& ACookies, const QStringList& AHeaders,
              IfxHttpResponsePtr& Response) override;
    bool Post(const QString& AURL, const QString& AText, const QString& ACookies, const QStringList& AHeaders,
              IfxHttpResponsePtr& Response) override;
    bool PostForm(const QString& AURL, const QByteArray& AForm, const QString& ACookies, const QStringList& AHeaders,
                  IfxHttpResponsePtr& Response) override;
    bool SameError(const std::exception& E, int AErrCode) const override;
    bool UseSystemProxy() override;

    // Sends AParams with the object's proxy settings, stall limit and content type, following 301 and 302
    // answers to their "Location" for at most five exchanges in all.
    IfxHttpResponsePtr Execute(TfxHttpRequestParams& AParams) const;

    // Counts the first request too, so at most four redirects are followed.
    static constexpr int MaxExchanges = 5;

private:
    IfxHttpLibPtr FLib;
    QString FProxyServer;
    QString FProxyPort;
    // When set, the WinHttp back-end sends no proxy credentials even if a user name is given.
    bool FProxyAutoAuth = false;
    QString FProxyUserName;
    QString FProxyPassword;
    QString FContentType;
    int FStallSeconds = TransportLimits::DefaultStallSeconds;
    QStringList FCustomHeaders;
};
