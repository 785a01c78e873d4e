#pragma once
// One HTTP response as the request layer hands it out: read-only, shared by whoever holds it.

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <memory>

class IfxHttpResponse {
public:
    virtual ~IfxHttpResponse() = default;

    // The body, positioned anywhere; owned by the response.
    virtual QIODevice* Document() = 0;
    // One line per header, "Name: value".
    virtual QStringList Headers() const = 0;
    // The cookies this response set, "name=value" joined by "; ".
    virtual QString Cookies() const = 0;
    virtual int StatusCode() const = 0;
    virtual QString StatusText() const = 0;
};

using IfxHttpResponsePtr = std::shared_ptr<IfxHttpResponse>;

// The value of the first header named AName (ignoring case), blanks around it removed; empty
// when there is none.
QString HeaderValue(const QStringList& AHeaders, const QString& AName);
