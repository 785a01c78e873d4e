#include "transport/SystemProxy.h"

#include <QUrl>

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
    qsizetype colon = value.indexOf(u':');
    QString host = (colon < 0 ? value : value.left(colon)).remove(u' ');
    QString port = colon < 0 ? QString() : value.mid(colon + 1).remove(u' ');
    if (host.isEmpty())
        return false;
    AHost = host;
    APort = port;
    return true;
}

bool GetSystemProxy(QString& AHost, QString& APort)
{
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
        QString value = qEnvironmentVariable(name);
        if (!value.trimmed().isEmpty())
            return ParseProxySetting(value, AHost, APort);
    }
    return false;
}
