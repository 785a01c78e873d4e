#pragma once
// Users and open sessions. A user is known by login (compared ignoring case) and the
// transmitted form of the password ("ver3:" + MD5, upper-case hex), never the password itself.
// The anonymous user "nobody" may hold any number of sessions at once (every updater logs in
// as it); a named user holds one: a new login closes the old session, which is what the
// session check announces. Session ids are random, positive 63-bit numbers. Thread-safe.

#include <QHash>
#include <QMutex>
#include <QString>

#include <chrono>

class TSessionStore {
public:
    using Clock = std::chrono::steady_clock;

    explicit TSessionStore(std::chrono::seconds AIdleLimit = std::chrono::hours(8));

    // Adds or replaces a user; APasswordForm is the transmitted form ("ver3:...").
    void AddUser(const QString& ALogin, const QString& APasswordForm);
    void RemoveUser(const QString& ALogin);
    bool CheckPassword(const QString& ALogin, const QString& APasswordForm) const;

    // Whether the user holds a live session that a new login would close.
    bool HasOtherSession(const QString& ALogin);
    // Opens a session (closing the user's old one unless anonymous) and returns its id.
    qint64 Open(const QString& ALogin);
    // The login of a live session (touching it); empty when the id is unknown or expired.
    QString Touch(qint64 ASessionId);
    bool Close(qint64 ASessionId);
    // The live session whose id has these low 32 bits (the CORBA client carries no more); 0
    // when there is none.
    qint64 FindByLow32(quint32 ALow);
    int Count();

    static bool IsAnonymous(const QString& ALogin);

private:
    struct TSession {
        QString Login;
        Clock::time_point LastUse;
    };
    void DropExpired();

    const std::chrono::seconds FIdleLimit;
    mutable QMutex FLock;
    QHash<QString, QString> FUsers; // lower-case login -> password form
    QHash<qint64, TSession> FSessions;
};

// The transmitted form of a password: "ver3:" + MD5 of its bytes in the clients' code page
// (PeerCodePage).
QString PasswordForm(const QString& APassword);
