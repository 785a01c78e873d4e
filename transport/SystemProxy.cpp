#include "transport/SystemProxy.h"

#include "params/QvRegistry.h"
#include "platform/SettingsStore.h"

#include <QUrl>

#include <optional>

namespace {

// The stored value; nothing when the store has no such key or value, so that the environment
// can speak instead. A value that cannot be read (damaged store, another type) is an empty text:
// the store does hold a setting, just not a usable one.
std::optional<QString> StoredProxyServer()
{
    TQvRegistry reg;
    reg.SetTypeSection(tHKEY_CURRENT_USER);
    reg.SetTypeAccess(tKEY_READ);
    reg.SetSection(QStringLiteral("Microsoft\\Windows\\CurrentVersion\\Internet Settings"));
    try {
        reg.Open();
    } catch (const ESettingsStoreDamaged&) {
        return QString();
    } catch (const Exception&) {
        return std::nullopt;
    }
    try {
        if (!reg.ValueExists(QStringLiteral("ProxyServer")))
            return std::nullopt;
        return reg.ReadString(QStringLiteral("ProxyServer"));
    } catch (const Exception&) {
        return QString();
    }
}

} // namespace

bool SplitProxyValue(const QString& AValue, QString& AHost, QString& APort)
{
    qsizetype colon = AValue.indexOf(u':');
    QString host = colon < 0 ? AValue : AValue.left(colon);
    host.remove(u' ');
    QString port = colon < 0 ? QString() : AValue.mid(colon + 1).remove(u' ');
    if (host.isEmpty())
        return false;
    AHost = host;
    APort = port;
    return true;
}

bool ParseProxySetting(const QString& AValue, QString& AHost, QString& APort)
{
    QString value = AValue.trimmed();
    if (value.contains(QStringLiteral("://"))) {
        QUrl url(value);
        if (!url.isValid() || url.host().isEmpty())
            return false;
        AHost = url.host();
        APort = url.port() > 0 ? QString::number(url.port()) : QString();
        return true;
    }
    return SplitProxyValue(value, AHost, APort);
}

bool GetSystemProxy(QString& AHost, QString& APort)
{
    if (std::optional<QString> stored = StoredProxyServer())
        return SplitProxyValue(*stored, AHost, APort);
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
        QString value = qEnvironmentVariable(name);
        if (!value.trimmed().isEmpty())
            return ParseProxySetting(value, AHost, APort);
    }
    return false;
}
