/*
 * Builds the program's exception texts. SetMessage keeps the QString alongside a UTF-8 copy, which
 * what() returns. The file errors add the system's text for the errno value through
 * SysErrorMessage.
 */
#include "platform/Exceptions.h"

#include <cstring>

Exception::Exception(const QString& AMessage)
{
    SetMessage(AMessage);
}

void Exception::SetMessage(const QString& AMessage)
{
    FMessage = AMessage;
    // The UTF-8 copy is renewed on each change, so what() always matches Message().
    FWhat = AMessage.toUtf8();
}

QString SysErrorMessage(int AErrorCode)
{
    // The buffer is used only when strerror_r does not return a text of its own.
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in buffer.
    const char* text = strerror_r(AErrorCode, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

EOSError::EOSError(int AErrorCode, const QString& AMessage)
    : Exception(AMessage), FErrorCode(AErrorCode)
{
}

EOSError EOSError::FromErrno(int AErrorCode)
{
    // For example, code 2 gives "System Error.  Code: 2." followed by the system's text on the
    // next line.
    return EOSError(AErrorCode, QStringLiteral("System Error.  Code: %1.\n%2")
                                    .arg(AErrorCode)
                                    .arg(SysErrorMessage(AErrorCode)));
}

EFOpenError::EFOpenError(const QString& AFileName, int AErrorCode)
    : Exception(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, SysErrorMessage(AErrorCode))),
      FErrorCode(AErrorCode)
{
}

EFCreateError::EFCreateError(const QString& AFileName, int AErrorCode)
    : Exception(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, SysErrorMessage(AErrorCode))),
      FErrorCode(AErrorCode)
{
}
