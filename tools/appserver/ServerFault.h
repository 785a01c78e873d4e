#pragma once
// A failure the server reports to its client as an error reply. It carries what the error
// XML carries: code, message, alternative message, parameters and ignore entries; or, for
// a plain-text error, the whole "QEB-" text.

#include "platform/Exceptions.h"

#include <QList>
#include <QString>

#include <string>

// Codes of the server's own errors. 8 is reserved by the protocol (the client reconnects).
namespace ServerCode {
constexpr int BadRequest = 1;  // malformed body, XML, missing field, unknown operation
constexpr int AccessDenied = 2; // check value, session, login, job of another session
constexpr int NotFound = 3;    // resource, file, job
constexpr int NotServed = 4;   // an operation this server does not provide
constexpr int JobState = 5;    // fetch before completion, cancelled job
constexpr int DataChanged = 6; // a dataset fetch continued over data that changed since
constexpr int DatabaseFailed = 7; // the data providers' database failed to answer
} // namespace ServerCode

struct TIgnoreEntry {
    QString Code;
    QString Param;
};

class EServerFault : public Exception {
public:
    EServerFault(int ACode, const QString& AMessage);
    QString ClassName() const override { return QStringLiteral("EServerFault"); }

    // A plain-text error: the reply is the text itself (it begins with "QEB-").
    static EServerFault Plain(const QString& AText);

    int Code = -1;
    QString AlterMsg;
    QString Params;
    bool Ignorable = false;
    QList<TIgnoreEntry> IgnoreEntries;
    QString PlainText;
};

// The reply text of a fault: "error:" followed by the error XML, or the plain "QEB-" text.
std::string ErrorReplyText(const EServerFault& AFault);

// The error XML alone (root "ERROR"), as it also travels inside "errStr" of a multi-request.
std::string ErrorXml(const EServerFault& AFault);
