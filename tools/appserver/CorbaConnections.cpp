/*
 * Keeps the counted CORBA connections in a map by descriptor, each entry holding the socket's
 * device and inode so a closed or reused descriptor is told apart from the connection it was
 * counted for. Admit prunes stale entries and checks the limits; the interceptor hooks CallBegun
 * and CallAnswered mark calls; a watcher thread started by the constructor polls received byte
 * counts and shuts connections holding half a request. All state is guarded by FLock, which the
 * watcher holds except while waiting.
 */
#include "tools/appserver/CorbaConnections.h"

#include <algorithm>

#include <linux/tcp.h> // the kernel's tcp_info, with the byte counts
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

bool SocketOf(int ASocket, struct stat& AStat)
{
    return ::fstat(ASocket, &AStat) == 0 && S_ISSOCK(AStat.st_mode);
}

unsigned long long Received(int ASocket)
{
    tcp_info info {};
    socklen_t length = sizeof info;
    if (::getsockopt(ASocket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return 0;
    // Zero when the option cannot be read, so such a connection never looks as if bytes came after
    // its last answer.
    return info.tcpi_bytes_received;
}

} // namespace

// FWatch is declared last, so the thread starts only after the lock, the map and the flag it uses
// exist.
TCorbaConnections::TCorbaConnections(int APerAddress, int ATotal, std::chrono::milliseconds ARequestTimeout)
    : FPerAddress(APerAddress)
    , FTotal(ATotal)
    , FRequestTimeout(ARequestTimeout)
    , FWatch([this] { Watch(); })
{
}

TCorbaConnections::~TCorbaConnections()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopping = true;
    }
    // The flag is set under the lock so the watcher cannot miss it between its check and its wait;
    // the notify cuts the 250 ms wait short.
    FWake.notify_one();
    FWatch.join();
}

bool TCorbaConnections::Same(int ASocket, const TOpen& AOpen) const
{
    struct stat st {};
    return SocketOf(ASocket, st) && st.st_dev == AOpen.Device && st.st_ino == AOpen.Inode;
}

void TCorbaConnections::DropClosed()
{
    for (auto it = FOpen.begin(); it != FOpen.end();)
        it = Same(it->first, it->second) ? std::next(it) : FOpen.erase(it);
}

bool TCorbaConnections::Admit(int ASocket, const std::string& APeer, const char*& AWhy)
{
    struct stat st {};
    if (!SocketOf(ASocket, st)) {
        AWhy = "no socket";
        return false;
    }
    std::lock_guard<std::mutex> lock(FLock);
    // The descriptor is this connection's now: whatever it was counted for has ended.
    FOpen.erase(ASocket);
    DropClosed();
    // The total is checked before the per-address count: with FPerAddress 2 and two live entries
    // from one address, a third connection from it is refused while other addresses still get in
    // up to FTotal.
    if (int(FOpen.size()) >= FTotal) {
        AWhy = "too many CORBA connections";
        return false;
    }
    const auto ofPeer = std::count_if(FOpen.begin(), FOpen.end(), [&](const auto& AOpen) { return AOpen.second.Peer == APeer; });
    if (ofPeer >= FPerAddress) {
        AWhy = "too many CORBA connections from one address";
        return false;
    }
    FOpen.emplace(ASocket, TOpen {st.st_dev, st.st_ino, APeer, false, 0, {}});
    return true;
}

void TCorbaConnections::CallBegun(int ASocket)
{
    std::lock_guard<std::mutex> lock(FLock);
    const auto it = FOpen.find(ASocket);
    if (it != FOpen.end()) {
        it->second.InCall = true;
        it->second.PendingSince = {};
    }
}

void TCorbaConnections::CallAnswered(int ASocket)
{
    std::lock_guard<std::mutex> lock(FLock);
    const auto it = FOpen.find(ASocket);
    if (it != FOpen.end()) {
        it->second.InCall = false;
        it->second.Settled = Received(ASocket);
        it->second.PendingSince = {};
    }
}

void TCorbaConnections::Watch()
{
    std::unique_lock<std::mutex> lock(FLock);
    while (!FStopping) {
        FWake.wait_for(lock, std::chrono::milliseconds(250));
        const auto now = Clock::now();
        for (auto it = FOpen.begin(); it != FOpen.end();) {
            TOpen& open = it->second;
            if (!Same(it->first, open)) {
                it = FOpen.erase(it);
                continue;
            }
            // A connection inside a call, or with no bytes beyond those its last answer used, is
            // not pending; PendingSince is reset only by CallBegun and CallAnswered.
            if (open.InCall || Received(it->first) <= open.Settled) {
                ++it;
                continue;
            }
            if (open.PendingSince == Clock::time_point {})
                open.PendingSince = now;
            // So a half request is shut between the time-out and the time-out plus one 250 ms poll
            // after its bytes were first seen.
            if (now - open.PendingSince < FRequestTimeout) {
                ++it;
                continue;
            }
            // The ORB's thread, waiting for the rest, finds the connection ended and ends it.
            ::shutdown(it->first, SHUT_RDWR);
            it = FOpen.erase(it);
        }
    }
}
