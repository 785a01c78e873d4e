#pragma once
// The errors of component objects. EOleSysError carries the result code (HRESULT) it stands for.

#include "platform/ComBase.h"
#include "platform/Exceptions.h"

UPDATER_DECLARE_EXCEPTION(EOleError, Exception)

class EOleSysError : public EOleError {
public:
    // An empty message is replaced by the text of the result code (HResultText).
    EOleSysError(const QString& AMessage, HRESULT AErrorCode);
    QString ClassName() const override { return QStringLiteral("EOleSysError"); }
    HRESULT ErrorCode() const { return FErrorCode; }

private:
    HRESULT FErrorCode;
};

// The system's English text for a result code; "OLE error XXXXXXXX" for one it does not know.
QString HResultText(HRESULT ACode);

// Raises EOleSysError with the code's own text when AResult is a failure.
void OleCheck(HRESULT AResult);
