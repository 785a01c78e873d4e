#pragma once
// Keeps the machine's proxy settings out of a test: the proxy environment variables are cleared
// and the current user's settings store is a file in a private folder, empty at first. Both
// come back when the object goes.

#include "platform/SettingsStore.h"
#include "support/TempFolder.h"

#include <QByteArray>
#include <QList>

class ProxyEnvironment {
public:
    ProxyEnvironment()
    {
        for (const char* name : Names) {
            FSaved << qgetenv(name);
            qunsetenv(name);
        }
        TSettingsStore::SetHiveFileName(TSettingsHive::shCurrentUser, FFolder.FilePath(QStringLiteral("user.store")));
    }
    ~ProxyEnvironment()
    {
        TSettingsStore::SetHiveFileName(TSettingsHive::shCurrentUser, QString());
        for (int i = 0; i < 4; ++i) {
            if (FSaved[i].isEmpty())
                qunsetenv(Names[i]);
            else
                qputenv(Names[i], FSaved[i]);
        }
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

    QString StoreFile() const { return FFolder.FilePath(QStringLiteral("user.store")); }

private:
    static constexpr const char* Names[4] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"};
    TempFolder FFolder;
    QList<QByteArray> FSaved;
};
