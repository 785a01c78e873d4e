#pragma once
// A TCP relay on 127.0.0.1 that passes bytes between its clients and one target port and keeps
// a copy of everything that went through, so a test can see what crossed the wire.

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class TcpRelay {
public:
    explicit TcpRelay(int ATargetPort);
    ~TcpRelay();

    int Port() const { return FPort; }
    // Both directions, in the order they arrived.
    QByteArray Seen();

private:
    void Serve();
    void Pump(int AClient);

    int FTargetPort;
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStop {false};
    std::mutex FLock;
    QByteArray FSeen;
    std::vector<std::thread> FPumps;
    std::thread FAcceptor;
};
