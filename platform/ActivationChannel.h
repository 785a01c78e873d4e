#pragma once
// The activation message between processes of one user: a local socket named after an
// instance name, in the user's private folder for named objects. One process listens; any
// other asks it to come to the front. Main thread only (the server runs on the event loop).

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

class TActivationServer : public QObject {
    Q_OBJECT
public:
    explicit TActivationServer(QObject* AParent = nullptr);
    ~TActivationServer() override;

    // Listens for the activation message of AName and calls AOnActivate for each one. A socket
    // left behind by a dead process is replaced; one that a live process still listens on is
    // left alone, and false is returned (that process receives the messages then).
    bool Listen(const QString& AName, std::function<void()> AOnActivate);
    void Close();
    bool IsListening() const;

    // The socket path for AName (empty when there is no private folder to keep it in).
    static QString SocketPath(const QString& AName);

private:
    void OnNewConnection();

    QLocalServer* FServer = nullptr;
    std::function<void()> FOnActivate;
};

// Sends the activation message to the process listening for AName. False when nobody listens
// or the message could not be delivered within AWaitMs milliseconds.
bool SendActivationMessage(const QString& AName, int AWaitMs = 3000);
