#pragma once
// A real tinyproxy on a free loopback port, with its own configuration in a temporary folder,
// optionally demanding basic authentication. Stopped with the object.

#include "support/TempFolder.h"

#include <QProcess>
#include <QString>

class TinyProxy {
public:
    // Empty AUser: no authentication.
    explicit TinyProxy(const QString& AUser = QString(), const QString& APassword = QString());
    ~TinyProxy();

    int Port() const { return FPort; }
    // The proxy's log (requests it carried, with LogLevel Info).
    QByteArray Log() const;

private:
    TempFolder FFolder;
    QProcess FProcess;
    int FPort = 0;
};
