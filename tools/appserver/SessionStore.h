#pragma once
// Users and open sessions. A user is known by login (compared ignoring case) and the
// transmitted form of the password ("ver3:" + MD5, upper-case hex), never the password itself.
// The anonymous user "nobody" may hold any number of sessions at once (every updater logs in
// as it); a named user holds one: a new login closes the old session, which is what the
// session check announces. Session ids are random, positive 63-bit numbers whose low 32 bits
// (all that a CORBA client carries) are themselves random and unique among the live sessions.
// Thread-safe.
//
// Every operation costs the same at 40,000 sessions as at ten: sessions are kept in the order
// of their last use, so the expired ones are always at the front and are dropped as they are
// met; ids, low parts and named users each have their own index. The anonymous sessions that
// one peer address holds at once are capped, so one host cannot fill the store.

#include <QHash>
#include <QMutex>
#include <QString>

#include <chrono>
#include <list>
#include <unordered_map>

class TSessionStore {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int DefaultAnonymousPerPeer = 2000;

    explicit TSessionStore(std::chrono::seconds AIdleLimit = std::chrono::hours(8),
        int AAnonymousPerPeer = DefaultAnonymousPerPeer);

    // Adds or replaces a user; APasswordForm is the transmitted form ("ver3:...").
    void AddUser(const QString& ALogin, const QString& APasswordForm);
    void RemoveUser(const QString& ALogin);
    bool CheckPassword(const QString& ALogin, const QString& APasswordForm) const;

    // Whether the user holds a live session that a new login would close.
    bool HasOtherSession(const QString& ALogin);
    // Opens a session (closing the user's old one unless anonymous) and returns its id; 0 when
    // APeer (the client's address) already holds as many anonymous sessions as allowed.
    qint64 Open(const QString& ALogin, const QString& APeer = QString());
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
        qint64 Id;
        QString Login;
        QString Peer; // anonymous sessions only: whose count it is part of
        Clock::time_point LastUse;
    };
    using TUseOrder = std::list<TSession>;

    void DropExpired(Clock::time_point ANow);
    void Erase(TUseOrder::iterator AIt);
    TUseOrder::iterator Live(qint64 ASessionId, Clock::time_point ANow);

    const std::chrono::seconds FIdleLimit;
    const int FAnonymousPerPeer;
    mutable QMutex FLock;
    QHash<QString, QString> FUsers; // lower-case login -> password form
    TUseOrder FByUse;               // least recently used first
    std::unordered_map<qint64, TUseOrder::iterator> FById;
    std::unordered_map<quint32, TUseOrder::iterator> FByLow;
    QHash<QString, TUseOrder::iterator> FByUser; // lower-case login of a named user
    QHash<QString, int> FAnonymousOf;            // peer -> its anonymous sessions
};

// The transmitted form of a password: "ver3:" + MD5 of its bytes in the clients' code page
// (PeerCodePage).
QString PasswordForm(const QString& APassword);
