/*
 * Builds the messages of component-object errors: the text for a result code and the exception
 * that carries it, which OleCheck raises for failing codes.
 */
#include "platform/ComErrors.h"

EOleSysError::EOleSysError(const QString& AMessage, HRESULT AErrorCode)
    : EOleError(AMessage.isEmpty() ? HResultText(AErrorCode) : AMessage), FErrorCode(AErrorCode)
{
}

// Example: a code not listed, 0x80070005, becomes "OLE error 80070005"; the quint32 cast turns a
// negative HRESULT into its 32-bit pattern, padded to eight upper-case digits.
QString HResultText(HRESULT ACode)
{
    switch (ACode) {
    case S_OK:
        return QStringLiteral("The operation completed successfully");
    case E_NOTIMPL:
        return QStringLiteral("Not implemented");
    case E_NOINTERFACE:
        return QStringLiteral("No such interface supported");
    case E_POINTER:
        return QStringLiteral("Invalid pointer");
    case E_ABORT:
        return QStringLiteral("Operation aborted");
    case E_FAIL:
        return QStringLiteral("Unspecified error");
    case E_UNEXPECTED:
        return QStringLiteral("Catastrophic failure");
    case E_OUTOFMEMORY:
        return QStringLiteral("Not enough memory resources are available to complete this operation");
    case E_INVALIDARG:
        return QStringLiteral("The parameter is incorrect");
    case CLASS_E_NOAGGREGATION:
        return QStringLiteral("Class does not support aggregation (or class object is remote)");
    case CLASS_E_CLASSNOTAVAILABLE:
        return QStringLiteral("ClassFactory cannot supply requested class");
    case REGDB_E_CLASSNOTREG:
        return QStringLiteral("Class not registered");
    case TYPE_E_CANTLOADLIBRARY:
        return QStringLiteral("Error loading type library/DLL");
    default:
        return QStringLiteral("OLE error ")
            + QString::number(quint32(ACode), 16).rightJustified(8, QLatin1Char('0')).toUpper();
    }
}

void OleCheck(HRESULT AResult)
{
    // Codes that Failed does not flag return quietly; the empty message makes the exception take
    // HResultText's text.
    if (Failed(AResult))
        throw EOleSysError(QString(), AResult);
}
