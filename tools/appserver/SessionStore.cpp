/*
 * Keeps users' password forms and the live sessions behind one mutex. Sessions sit in a list
 * ordered by last use. FById, FByLow and FByUser hold iterators into that list, and FAnonymousOf
 * counts anonymous sessions per peer, so Erase must update all of them together. Every session
 * lookup except Close drops expired sessions from the list front before it looks, so a stale
 * session is not returned or counted.
 */
#include "tools/appserver/SessionStore.h"

#include "common/Md5.h"
#include "platform/AnsiCodePage.h"

#include <QRandomGenerator>

namespace {

// Equal-time comparison, so the reply time does not tell how much of a digest matched.
bool SameSecret(const QString& A, const QString& B)
{
    // Differing lengths fail at once; equal lengths are compared in full, ORing each pair's XOR so
    // that any one differing character leaves diff nonzero.
    if (A.size() != B.size())
        return false;
    ushort diff = 0;
    for (qsizetype i = 0; i < A.size(); ++i)
        diff |= A[i].unicode() ^ B[i].unicode();
    return diff == 0;
}

} // namespace

QString PasswordForm(const QString& APassword)
{
    return QStringLiteral("ver3:") + Md5Hex(ToPeerCodePage(APassword));
}

TSessionStore::TSessionStore(std::chrono::seconds AIdleLimit, int AAnonymousPerPeer)
    : FIdleLimit(AIdleLimit)
    , FAnonymousPerPeer(AAnonymousPerPeer)
{
}

bool TSessionStore::IsAnonymous(const QString& ALogin)
{
    return ALogin.compare(QLatin1String("nobody"), Qt::CaseInsensitive) == 0;
}

void TSessionStore::AddUser(const QString& ALogin, const QString& APasswordForm)
{
    QMutexLocker lock(&FLock);
    // Stores "ver3:" plus upper-case hex: "VER3:ab12" and "ver3:AB12" both become "ver3:AB12",
    // which CheckPassword then compares case-sensitively.
    FUsers.insert(ALogin.toLower(), APasswordForm.toUpper().replace(QLatin1String("VER3:"), QLatin1String("ver3:")));
}

void TSessionStore::RemoveUser(const QString& ALogin)
{
    QMutexLocker lock(&FLock);
    FUsers.remove(ALogin.toLower());
}

bool TSessionStore::CheckPassword(const QString& ALogin, const QString& APasswordForm) const
{
    QMutexLocker lock(&FLock);
    const auto it = FUsers.constFind(ALogin.toLower());
    // Compare against something also for an unknown user, so both fail alike.
    const QString expected = it == FUsers.constEnd() ? QStringLiteral("ver3:-") : *it;
    const bool same = SameSecret(expected, APasswordForm);
    // The unknown user fails only here, after the same comparison has been made.
    return it != FUsers.constEnd() && same;
}

namespace {

quint32 LowPart(qint64 AId)
{
    return quint32(quint64(AId) & 0xFFFFFFFFu);
}

} // namespace

void TSessionStore::Erase(TUseOrder::iterator AIt)
{
    // Every index is cleared before the list node goes, because AIt is read until the last line.
    FById.erase(AIt->Id);
    FByLow.erase(LowPart(AIt->Id));
    if (IsAnonymous(AIt->Login)) {
        const auto count = FAnonymousOf.find(AIt->Peer);
        // A peer's count is removed at zero, so FAnonymousOf holds only peers that still have
        // anonymous sessions.
        if (count != FAnonymousOf.end() && --*count <= 0)
            FAnonymousOf.erase(count);
    } else {
        FByUser.remove(AIt->Login.toLower());
    }
    FByUse.erase(AIt);
}

void TSessionStore::DropExpired(Clock::time_point ANow)
{
    // Open appends and Touch moves a used session to the back, so the front is the oldest; the
    // loop stops at the first session still within FIdleLimit.
    while (!FByUse.empty() && ANow - FByUse.front().LastUse > FIdleLimit)
        Erase(FByUse.begin());
}

TSessionStore::TUseOrder::iterator TSessionStore::Live(qint64 ASessionId, Clock::time_point ANow)
{
    DropExpired(ANow);
    const auto it = FById.find(ASessionId);
    return it == FById.end() ? FByUse.end() : it->second;
}

bool TSessionStore::HasOtherSession(const QString& ALogin)
{
    // An anonymous login never has a session to close, so the answer needs no lock.
    if (IsAnonymous(ALogin))
        return false;
    QMutexLocker lock(&FLock);
    DropExpired(Clock::now());
    return FByUser.contains(ALogin.toLower());
}

qint64 TSessionStore::Open(const QString& ALogin, const QString& APeer)
{
    QMutexLocker lock(&FLock);
    const auto now = Clock::now();
    DropExpired(now);
    const bool anonymous = IsAnonymous(ALogin);
    if (anonymous) {
        // value() gives 0 for a peer with no anonymous sessions yet.
        if (FAnonymousOf.value(APeer) >= FAnonymousPerPeer)
            return 0;
    } else if (const auto old = FByUser.constFind(ALogin.toLower()); old != FByUser.constEnd()) {
        // A named user's earlier session is erased, keeping at most one per user in FByUser.
        Erase(*old);
    }
    // Random in all 63 bits, and unique in the low 32 that a CORBA client names a session by
    // (never 0 there, which stands for no session).
    qint64 id = 0;
    do {
        // Shifting the random 64 bits right by one leaves a value from 0 to 2^63-1, never
        // negative; a nonzero low part also makes the whole id nonzero, so 0 stays free as the
        // failure value.
        id = qint64(QRandomGenerator::system()->generate64() >> 1);
    } while (LowPart(id) == 0 || FById.count(id) != 0 || FByLow.count(LowPart(id)) != 0);
    // Appended at the back as the most recent; Peer is kept only for anonymous sessions, so that
    // Erase decrements the right count.
    const auto it = FByUse.insert(FByUse.end(), TSession {id, ALogin, anonymous ? APeer : QString(), now});
    FById.emplace(id, it);
    FByLow.emplace(LowPart(id), it);
    if (anonymous)
        ++FAnonymousOf[APeer];
    else
        FByUser.insert(ALogin.toLower(), it);
    return id;
}

QString TSessionStore::Touch(qint64 ASessionId)
{
    QMutexLocker lock(&FLock);
    const auto now = Clock::now();
    const auto it = Live(ASessionId, now);
    if (it == FByUse.end())
        return QString();
    it->LastUse = now;
    // splice moves the node to the back without invalidating the iterators that the indexes hold.
    FByUse.splice(FByUse.end(), FByUse, it);
    return it->Login;
}

qint64 TSessionStore::FindByLow32(quint32 ALow)
{
    QMutexLocker lock(&FLock);
    DropExpired(Clock::now());
    const auto it = FByLow.find(ALow);
    // 0 cannot be a live low part, so it means no session.
    return it == FByLow.end() ? 0 : it->second->Id;
}

bool TSessionStore::Close(qint64 ASessionId)
{
    QMutexLocker lock(&FLock);
    // There is no expiry pass first, so a session that is expired but not yet dropped can still be
    // closed here.
    const auto it = FById.find(ASessionId);
    if (it == FById.end())
        return false;
    Erase(it->second);
    return true;
}

int TSessionStore::Count()
{
    QMutexLocker lock(&FLock);
    // Expired sessions are dropped first, so only live ones are counted.
    DropExpired(Clock::now());
    return int(FByUse.size());
}
