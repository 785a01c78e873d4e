#pragma once
// The response both back-ends build: every part is filled in when the exchange has ended.

#include "transport/IfxHttpResponse.h"

#include <QBuffer>
#include <QByteArray>

class TfxHttpResponse : public IfxHttpResponse {
public:
    TfxHttpResponse(int AStatusCode, const QString& AStatusText, const QStringList& AHeaders,
                    const QString& ACookies, QByteArray ABody);

    QIODevice* Document() override { return &FDocument; }
    QStringList Headers() const override { return FHeaders; }
    QString Cookies() const override { return FCookies; }
    int StatusCode() const override { return FStatusCode; }
    QString StatusText() const override { return FStatusText; }

private:
    int FStatusCode;
    QString FStatusText;
    QStringList FHeaders;
    QString FCookies;
    QByteArray FBody;
    QBuffer FDocument;
};

// "name=value" of every Set-Cookie header in AHeaders, attributes dropped, joined by "; ".
QString CookiesFromHeaders(const QStringList& AHeaders);
