/*
 * Keeps the reply bound and the cancel flag as thread_local values that the two scope classes save
 * on construction and restore on destruction, so nested scopes unwind in reverse order. The
 * remaining routines read the stall setting, switch keep-alive on and give the refusal text.
 */
#include "server/TransportLimits.h"

#include "common/ClientIniParams.h"
#include "common/MemIniFile.h"
#include "platform/Convert.h"
#include "platform/SocketOptions.h"
#include "platform/TerminationSignals.h"

#include <algorithm>

namespace TransportLimits {

namespace {

thread_local qint64 ThreadReplyLimit = MaxReplyBytes;
thread_local const std::atomic<bool>* ThreadCancelFlag = nullptr;

} // namespace

qint64 ReplyLimit()
{
    return ThreadReplyLimit;
}

TReplyBound::TReplyBound(qint64 ALimit)
    : FSaved(ThreadReplyLimit)
{
    // Only tightens: a 10 MB bound inside a 1 MB one stays 1 MB, and the destructor puts back
    // exactly the saved value.
    ThreadReplyLimit = std::min(ALimit, ThreadReplyLimit);
}

TReplyBound::~TReplyBound()
{
    ThreadReplyLimit = FSaved;
}

TCancelScope::TCancelScope(const std::atomic<bool>& AFlag)
    : FSaved(ThreadCancelFlag)
{
    ThreadCancelFlag = &AFlag;
}

TCancelScope::~TCancelScope()
{
    ThreadCancelFlag = FSaved;
}

const std::atomic<bool>* CancelFlag()
{
    return ThreadCancelFlag;
}

bool RequestEnds(const std::atomic<bool>* AFlag)
{
    return TerminationSignals::Requested() || (AFlag != nullptr && AFlag->load());
}

int StallSeconds(const TMemIniFile* AIniFile)
{
    const QString key = QStringLiteral("StallTimeout");
    const QString text = AIniFile ? AIniFile->ReadString(QStringLiteral("SERVER"), key) : GetClientIniParam(key);
    int seconds = 0;
    // Absent, non-numeric or negative text such as "-5" gives DefaultStallSeconds, while "0"
    // passes through as no limit.
    if (!TryStrToInt(text, seconds) || seconds < 0)
        return DefaultStallSeconds;
    return seconds;
}

bool EnableKeepAlive(int ASocket)
{
    return EnableTcpKeepAlive(ASocket, KeepAliveIdleSeconds, KeepAliveIntervalSeconds, KeepAliveProbes,
                              UnacknowledgedSeconds);
}

QString ReplyTooLargeText()
{
    return QStringLiteral("Ответ сервера превышает допустимый размер (%1 байт).").arg(MaxReplyBytes);
}

} // namespace TransportLimits
