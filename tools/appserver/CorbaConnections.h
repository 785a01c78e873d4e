#pragma once
// The connections of the CORBA endpoint, counted by client address. The ORB keeps a thread and
// a descriptor for each connection as long as its client keeps it open; without a bound, one
// client opening thousands of idle connections takes every descriptor of the process, and the
// HTTP side can accept nothing either. A connection past the limits is refused as it is
// accepted. The ORB tells of a new connection but not of its end: a connection counts until its
// socket is found closed (its descriptor closed, or open on another socket).
//
// The ORB gives up on a call whose arguments stop coming, but not on a request stopped before
// its header is whole: its thread waits for the rest for ever. So the bytes each connection
// received are watched: bytes that came after the last call was answered and have not made a
// call within the request time-out are half a request, and the connection is shut. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <sys/types.h>

class TCorbaConnections {
public:
    using Clock = std::chrono::steady_clock;

    TCorbaConnections(int APerAddress, int ATotal, std::chrono::milliseconds ARequestTimeout);
    ~TCorbaConnections();

    // Whether the connection from APeer on ASocket may stay; counted when it may. AWhy is set
    // to the reason of a refusal.
    bool Admit(int ASocket, const std::string& APeer, const char*& AWhy);
    // A call arrived on ASocket (its header is whole); its arguments are the ORB's to time.
    void CallBegun(int ASocket);
    // The call on ASocket was answered: what the connection received so far was all used.
    void CallAnswered(int ASocket);

private:
    struct TOpen {
        dev_t Device;
        ino_t Inode;
        std::string Peer;
        bool InCall = false;
        unsigned long long Settled = 0;  // bytes received when the last call was answered
        Clock::time_point PendingSince;  // bytes came after that, first seen then
    };
    bool Same(int ASocket, const TOpen& AOpen) const;
    void DropClosed();
    void Watch();

    const int FPerAddress;
    const int FTotal;
    const std::chrono::milliseconds FRequestTimeout;
    std::mutex FLock;
    std::unordered_map<int, TOpen> FOpen; // by descriptor
    std::condition_variable FWake;
    bool FStopping = false;
    std::thread FWatch;
};
