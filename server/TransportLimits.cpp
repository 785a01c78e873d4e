#include "server/TransportLimits.h"

#include "common/ClientIniParams.h"
#include "common/MemIniFile.h"
#include "platform/Convert.h"
#include "platform/SocketOptions.h"

namespace TransportLimits {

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
