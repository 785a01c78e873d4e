#pragma once
// The root of the program's exceptions. Every failure the program raises carries a message
// and reports its class name, so the log can write "ClassName: message".

#include <QString>
#include <QByteArray>
#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(const QString& AMessage = QString());
    ~Exception() override = default;

    const QString& Message() const { return FMessage; }
    void SetMessage(const QString& AMessage);

    // The class name as the log shows it; every subclass overrides it.
    virtual QString ClassName() const { return QStringLiteral("Exception"); }

    const char* what() const noexcept override { return FWhat.constData(); }

private:
    QString FMessage;
    QByteArray FWhat;
};

// Declares a subclass that only changes the reported class name.
#define UPDATER_DECLARE_EXCEPTION(Name, Base)                                   \
    class Name : public Base {                                                  \
    public:                                                                     \
        using Base::Base;                                                       \
        QString ClassName() const override { return QStringLiteral(#Name); }   \
    };

// A quiet cancellation: the user said "no" or "cancel"; callers end without a message.
class EAbort : public Exception {
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
    explicit EAbort(const QString& AMessage) : Exception(AMessage) {}
    QString ClassName() const override { return QStringLiteral("EAbort"); }
};

// A text or value that does not convert (numbers, dates).
UPDATER_DECLARE_EXCEPTION(EConvertError, Exception)

// A failed system call; the message is the system's own text for the error code.
class EOSError : public Exception {
public:
    EOSError(int AErrorCode, const QString& AMessage);
    // From errno, with the system's text: "System Error.  Code: N.\n<text>".
    static EOSError FromErrno(int AErrorCode);
    QString ClassName() const override { return QStringLiteral("EOSError"); }
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// A file that cannot be opened: "Cannot open file \"<path>\". <system text>".
class EFOpenError : public Exception {
public:
    EFOpenError(const QString& AFileName, int AErrorCode);
    QString ClassName() const override { return QStringLiteral("EFOpenError"); }
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// A file that cannot be created: "Cannot create file \"<path>\". <system text>".
class EFCreateError : public Exception {
public:
    EFCreateError(const QString& AFileName, int AErrorCode);
    QString ClassName() const override { return QStringLiteral("EFCreateError"); }
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// The system's text for an errno value.
QString SysErrorMessage(int AErrorCode);

// A stream that cannot be read: "Stream read error".
UPDATER_DECLARE_EXCEPTION(EReadError, Exception)
