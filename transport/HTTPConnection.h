#pragma once
// The HTTP transport: every operation of the server connection contract is one HTTP POST to
// the configured address, carrying the operation name and the session id, as a form or (for
// "job_process" with client compression) as a binary body with two headers. Replies that
// begin with the compression mark are decompressed; a lost connection becomes ENError with
// E_ABORT.
//
// Settings come from section "HTTP" of the given ini, or from the connection parameter table
// when none is given: "HttpLib" ("WINHTTP" or the default "INDY"), "URL", and the proxy keys
// "ProxyEnable", "ProxyServer", "ProxyPort", "ProxyAuthentication", "ProxyUser",
// "ProxyPassword"; from section "SERVER" the stall limit "StallTimeout" (TransportLimits). They
// are read once, by the constructor.
//
// Threads: the request object and the address are fixed after construction; headers are built
// per request and travel with it, so concurrent requests never see each other's headers.
// SetSessionID and Disconnect belong to the main thread; every request reads the session id.

#include "server/INServerConnection.h"
#include "transport/HttpParams.h"
#include "transport/IfxHttpRequest.h"

#include <atomic>

class TMemIniFile;

class TfxHTTPConnection : public INServerConnection {
public:
    // AIniFile: an ini already read into memory, or nullptr for the connection parameter table.
    explicit TfxHTTPConnection(const TMemIniFile* AIniFile);

    QString GetConnectionMode() override;
    void Connect(const QString& AUserName, bool ACertLogin) override;
    void Disconnect() override;
    void SetSessionID(qint64 ASessionID) override;
    void PrepareLogout() override;
    void ProcessJob(const QString& ATask, bool ACompress, QString& Data) override;
    int StartJob(const QString& ATask) override;
    bool CancelJob(int AJob_ID) override;
    void GetJobStatus(int AJob_ID, QVariant& Data) override;
    void FetchJob(int AJob_ID, QString& Data) override;
    void GetMetadata(const QString& AProviderName, QVariant& Data) override;
    void ProcessJobBytes(const QString& ATask, bool ACompress, QByteArray& Data) override;

    // What the settings chose.
    QString HttpLibName() const { return FHttpLibName; }
    const QString& URL() const { return FURL; }
    const IfxHttpRequest& HTTP() const { return *FHTTP; }
    IfxHttpRequest& HTTP() { return *FHTTP; }

private:
    QString FormRequest(const QString& AMethod, const TfxHttpParams& AParams);
    // The reply's bytes, decompressed when they were compressed.
    QByteArray FormRequestBytes(const QString& AMethod, const TfxHttpParams& AParams);
    QByteArray BinaryRequestBytes(const QString& AMethod, const QString& ATask);
    QByteArray ReplyBytes(const IfxHttpResponsePtr& AResponse, bool ASuccess) const;
    void ApplyProxySettings(const QString& AEnable, const QString& AServer, const QString& APort,
                            const QString& AAuthentication, const QString& AUser, const QString& APassword);

    IfxHttpRequestPtr FHTTP;
    QString FURL;
    std::atomic<qint64> FSessionID {0};
    QString FHttpLibName;
};

INServerConnectionPtr CreateHTTPConnection(const TMemIniFile* AIniFile);
