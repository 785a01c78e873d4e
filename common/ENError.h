#pragma once
// ENError: the exception the program raises for its own failures (code -1) and for failures the
// application server reports (the server's code; E_ABORT for a lost connection).
// Message() keeps the whole source text; Msg() is what the dialogs show.

#include "common/IgnoreParams.h"
#include "common/XmlDom.h"
#include "platform/Exceptions.h"
#include "platform/HResult.h"

#include <QString>

#include <optional>

class ENError : public Exception {
public:
    // The source text (Message), the user text, the extended information and the code.
    ENError(const QString& ASource, const QString& AMsg, const QString& AInfo, int ACode);
    // Source = AMsg, code -1.
    ENError(const QString& AMsg, const QString& AInfo);
    // Splits AMsg at "<ALTERMSG>" (information follows) and "<EXINFO>" (parameters follow);
    // Message keeps the whole text with its markers.
    ENError(const QString& AMsg, int ACode);

    // From a complete server reply: the error XML (code, MESSAGE, ALTERMSG, PARAMS and the
    // ignore block), or a plain "QEB-nnnn ..." text. Never fails on a reply that is not XML.
    static ENError CreateFromServerResult(const QString& AMsg);

    QString ClassName() const override { return QStringLiteral("ENError"); }

    QString Msg() const { return FMsg.isEmpty() ? Message() : FMsg; }
    const QString& Info() const { return FInfo; }
    const QString& AlterMsg() const { return FInfo; }
    const QString& Params() const { return FParams; }
    void SetParams(const QString& AValue) { FParams = AValue; }
    int Code() const { return FCode; }
    bool Ignorable() const { return FIgnorable; }
    // Absent (nullptr) until CreateFromServerResult or the first AddIgnoreParam.
    const TIgnoreParams* IgnoreParams() const { return FIgnoreParams ? &*FIgnoreParams : nullptr; }
    const QString& ResponseData() const { return FResponseData; }
    bool IsServerConnectionInvalid() const { return FCode == E_ABORT; }

    void AddIgnoreParam(const QString& ACode, const QString& AParam);
    // Writes "ignore_exception" requests for this error into the task element: code and
    // parameter, or with ACodeOnly the codes alone. Without any usable entry it writes one
    // request for the error's own code. Nothing happens when the error has no ignore list.
    void AssignIgnoreParams(const IXMLDOMElement& ATaskData, bool ACodeOnly) const;

private:
    void Init(const QString& AMsg, const QString& AInfo, int ACode);

    int FCode = -1;
    QString FMsg;
    QString FInfo;
    QString FParams;
    std::optional<TIgnoreParams> FIgnoreParams;
    bool FIgnorable = false;
    QString FResponseData;
};

// The text a user reads for a failure: Msg of an ENError (a server's reply stays for the log),
// else the exception's message.
QString ErrorMessage(const std::exception& E);
