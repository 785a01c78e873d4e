#pragma once
// The description of one HTTP exchange handed to a back-end. It travels with its request only,
// so concurrent requests through one request object never see each other's headers.

#include "server/TransportLimits.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

struct TfxHttpRequestParams {
    QString Method;          // "GET" or "POST"
    QString URL;
    QByteArray URLData;      // the body; empty for GET
    QString ContentType;     // empty: no Content-Type header
    QString Cookies;         // "name=value" pairs separated by ";"; empty: none
    QStringList CustomHeaders; // "name=value" entries, one header each
    QString ProxyServer;     // empty: no proxy
    QString ProxyPort;
    bool ProxyAutoAuth = false; // true: the platform's own negotiation; false: the account below
    QString ProxyUserName;
    QString ProxyPassword;
    int StallSeconds = TransportLimits::DefaultStallSeconds; // no byte for this long: lost; 0: no limit
    qint64 MaxReplyBytes = TransportLimits::MaxReplyBytes;   // a larger body is refused

    void Init(const QString& AMethod, const QString& AURL)
    {
        *this = TfxHttpRequestParams();
        Method = AMethod;
        URL = AURL;
    }
};
