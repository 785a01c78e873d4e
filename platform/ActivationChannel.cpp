#include "platform/ActivationChannel.h"

#include "platform/NamedObjects.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace {

const QByteArray Message = "ACTIVATE\n";

// A socket path has to fit in sun_path (108 bytes with its terminating NUL).
const qsizetype MaxSocketPath = 100;

} // namespace

TActivationServer::TActivationServer(QObject* AParent)
    : QObject(AParent)
{
}

TActivationServer::~TActivationServer()
{
    Close();
}

QString TActivationServer::SocketPath(const QString& AName)
{
    return NamedObjects::PathFor(AName, QStringLiteral(".sock"), MaxSocketPath);
}

bool TActivationServer::Listen(const QString& AName, std::function<void()> AOnActivate)
{
    Close();
    QString path = SocketPath(AName);
    if (path.isEmpty())
        return false;
    auto* server = new QLocalServer(this);
    // No socket options: with them Qt renames its socket over an existing one, live or not.
    // The private folder already keeps other users out.
    if (!server->listen(path)) {
        if (server->serverError() != QAbstractSocket::AddressInUseError) {
            delete server;
            return false;
        }
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(1000)) {
            delete server;
            return false;
        }
        QLocalServer::removeServer(path);
        if (!server->listen(path)) {
            delete server;
            return false;
        }
    }
    FServer = server;
    FOnActivate = std::move(AOnActivate);
    connect(FServer, &QLocalServer::newConnection, this, &TActivationServer::OnNewConnection);
    return true;
}

void TActivationServer::Close()
{
    if (!FServer)
        return;
    FServer->close();
    delete FServer;
    FServer = nullptr;
    FOnActivate = nullptr;
}

bool TActivationServer::IsListening() const
{
    return FServer && FServer->isListening();
}

void TActivationServer::OnNewConnection()
{
    while (FServer && FServer->hasPendingConnections()) {
        QLocalSocket* socket = FServer->nextPendingConnection();
        auto consume = [this, socket] {
            // Anything but the one message is ignored; a peer cannot make us do more.
            if (socket->bytesAvailable() < Message.size())
                return;
            QByteArray received = socket->read(Message.size());
            socket->disconnectFromServer();
            if (received == Message && FOnActivate) {
                std::function<void()> activate = FOnActivate;
                activate();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, consume);
        connect(socket, &QLocalSocket::disconnected, this, [socket, consume] {
            consume();
            socket->deleteLater();
        });
        // The message may have arrived with the connection.
        consume();
    }
}

bool SendActivationMessage(const QString& AName, int AWaitMs)
{
    QString path = TActivationServer::SocketPath(AName);
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(AWaitMs))
        return false;
    socket.write(Message);
    bool sent = socket.waitForBytesWritten(AWaitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(AWaitMs);
    return sent;
}
