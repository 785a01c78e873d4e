#include "tools/appserver/SessionStore.h"

#include "common/Md5.h"
#include "platform/AnsiCodePage.h"

#include <QRandomGenerator>

namespace {

// Equal-time comparison, so the reply time does not tell how much of a digest matched.
bool SameSecret(const QString& A, const QString& B)
{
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

TSessionStore::TSessionStore(std::chrono::seconds AIdleLimit)
    : FIdleLimit(AIdleLimit)
{
}

bool TSessionStore::IsAnonymous(const QString& ALogin)
{
    return ALogin.compare(QLatin1String("nobody"), Qt::CaseInsensitive) == 0;
}

void TSessionStore::AddUser(const QString& ALogin, const QString& APasswordForm)
{
    QMutexLocker lock(&FLock);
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
    return it != FUsers.constEnd() && same;
}

void TSessionStore::DropExpired()
{
    const auto now = Clock::now();
    for (auto it = FSessions.begin(); it != FSessions.end();) {
        if (now - it->LastUse > FIdleLimit)
            it = FSessions.erase(it);
        else
            ++it;
    }
}

bool TSessionStore::HasOtherSession(const QString& ALogin)
{
    if (IsAnonymous(ALogin))
        return false;
    QMutexLocker lock(&FLock);
    DropExpired();
    for (const TSession& session : std::as_const(FSessions)) {
        if (session.Login.compare(ALogin, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

qint64 TSessionStore::Open(const QString& ALogin)
{
    QMutexLocker lock(&FLock);
    DropExpired();
    if (!IsAnonymous(ALogin)) {
        for (auto it = FSessions.begin(); it != FSessions.end();) {
            if (it->Login.compare(ALogin, Qt::CaseInsensitive) == 0)
                it = FSessions.erase(it);
            else
                ++it;
        }
    }
    qint64 id = 0;
    do {
        id = qint64(QRandomGenerator::system()->generate64() >> 1);
    } while (id == 0 || FSessions.contains(id));
    FSessions.insert(id, {ALogin, Clock::now()});
    return id;
}

QString TSessionStore::Touch(qint64 ASessionId)
{
    QMutexLocker lock(&FLock);
    const auto it = FSessions.find(ASessionId);
    if (it == FSessions.end())
        return QString();
    const auto now = Clock::now();
    if (now - it->LastUse > FIdleLimit) {
        FSessions.erase(it);
        return QString();
    }
    it->LastUse = now;
    return it->Login;
}

qint64 TSessionStore::FindByLow32(quint32 ALow)
{
    QMutexLocker lock(&FLock);
    for (auto it = FSessions.cbegin(); it != FSessions.cend(); ++it) {
        if (quint32(quint64(it.key()) & 0xFFFFFFFFu) == ALow)
            return it.key();
    }
    return 0;
}

bool TSessionStore::Close(qint64 ASessionId)
{
    QMutexLocker lock(&FLock);
    return FSessions.remove(ASessionId) > 0;
}

int TSessionStore::Count()
{
    QMutexLocker lock(&FLock);
    return int(FSessions.size());
}
