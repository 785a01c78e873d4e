#pragma once
// The errors the HTTP back-ends raise.

#include "platform/Exceptions.h"

#include <QByteArray>

// INDY back-end: a socket failure; ErrorCode() is the system's errno value.
class EHttpSocketError : public Exception {
public:
    EHttpSocketError(int AErrorCode, const QString& AMessage) : Exception(AMessage), FErrorCode(AErrorCode) {}
    QString ClassName() const override { return QStringLiteral("EHttpSocketError"); }
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// INDY back-end: any other failure of the HTTP library (name not resolved, time-out, TLS...);
// ErrorCode() is the library's own code, the message its own words.
class EHttpClientError : public Exception {
public:
    EHttpClientError(int AErrorCode, const QString& AMessage) : Exception(AMessage), FErrorCode(AErrorCode) {}
    QString ClassName() const override { return QStringLiteral("EHttpClientError"); }
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// INDY back-end: the server answered 4xx or 5xx. The message is the status line.
class EHttpProtocolError : public Exception {
public:
    EHttpProtocolError(int AErrorCode, const QString& AStatusLine, const QByteArray& ABody)
        : Exception(AStatusLine), FErrorCode(AErrorCode), FErrorMessage(ABody) {}
    QString ClassName() const override { return QStringLiteral("EHttpProtocolError"); }
    int ErrorCode() const { return FErrorCode; }
    const QByteArray& ErrorMessage() const { return FErrorMessage; }

private:
    int FErrorCode;
    QByteArray FErrorMessage;
};
