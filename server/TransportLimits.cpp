#include "server/TransportLimits.h"

#include "common/ClientIniParams.h"
#include "common/MemIniFile.h"
#include "platform/Convert.h"
#include "platform/SocketOptions.h"

#include <algorithm>

namespace TransportLimits {

namespace {

thread_local qint64 ThreadReplyLimit = MaxReplyBytes;

} // namespace

qint64 ReplyLimit()
{
    return ThreadReplyLimit;
}

TReplyBound::TReplyBound(qint64 ALimit)
    : FSaved(ThreadReplyLimit)
{
    ThreadReplyLimit = std::min(ALimit, ThreadReplyLimit);
}

TReplyBound::~TReplyBound()
{
    ThreadReplyLimit = FSaved;
}

int StallSeconds(const TMemIniFile* AIniFile)
{
    const QString key = QStringLiteral("StallTimeout");
    const QString text = AIniFile ? AIniFile->ReadString(QStringLiteral("SERVER"), key) : GetClientIniParam(key);
    int seconds = 0;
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
