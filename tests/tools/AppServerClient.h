#pragma once
// A client of the reference server for tests: builds task documents with their check value,
// posts them in the form or binary body, and logs in.

#include <httplib.h>

#include <QString>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using TAttrs = std::vector<std::pair<std::string, std::string>>;

// A task document: element AObject with "action", the attributes, the children markup,
// "TRUST_CODE" and "zip_result".
std::string MakeTask(const std::string& AObject, const std::string& AAction, const TAttrs& AAttrs = {},
    const std::string& AChildren = {}, bool AZip = false);

class AppServerClient {
public:
    explicit AppServerClient(int APort);

    // Posts a form with "method", "sessionid" and the fields; the reply body. Throws when no
    // HTTP reply arrives or its status is not 200.
    std::string Form(const std::string& AMethod, const TAttrs& AFields = {});
    httplib::Result FormRaw(const std::string& AMethod, const TAttrs& AFields = {});
    // "job_process" with a form "task".
    std::string Process(const std::string& ATask) { return Form("job_process", {{"task", ATask}}); }
    // "job_process" as a binary body (already compressed or not).
    httplib::Result Binary(const std::string& ABody);

    // Anonymous login; sets the session id used by later requests.
    void LoginNobody();
    std::string Login(const std::string& ALogin, const std::string& APassword);

    qint64 SessionId = 0;
    httplib::Client Http;
};

// The raw HTTP request a client writes for a form (method, session and fields) on connection 127.0.0.1.
std::string RawFormRequest(const std::string& AMethod, qint64 ASessionId, const TAttrs& AFields = {});

// Sends ABytes on a new loopback connection and returns what the server sent back, once
// AEnough says it is enough, the server closed or AGuard (a hang guard) passed. AStillOpen, when
// given, tells whether the connection was still open when it was enough.
std::string RawExchange(int APort, const std::string& ABytes, const std::function<bool(const std::string&)>& AEnough,
    std::chrono::milliseconds AGuard = std::chrono::seconds(10), bool* AStillOpen = nullptr);

// A loopback connection that writes exactly what the test gives it, when it gives it, and
// reads only when asked. AReceiveBuffer, when given, is set before connecting: a client that
// reads nothing then stops the server's sending soon, and the server's sending must wait for
// the client's reading more often. AFrom, when given, is the loopback address it comes from
// ("127.0.0.2"): a client of another host, as the server sees it.
class TRawConnection {
public:
    explicit TRawConnection(int APort, int AReceiveBuffer = 0, const std::string& AFrom = {});
    ~TRawConnection();
    TRawConnection(const TRawConnection&) = delete;
    TRawConnection& operator=(const TRawConnection&) = delete;

    bool Send(const std::string& ABytes) const;
    // Reads into Got until AEnough says it is enough, the server closes or the hang guard
    // passes; whether it was enough.
    bool ReadUntil(const std::function<bool(const std::string&)>& AEnough,
        std::chrono::milliseconds AGuard = std::chrono::seconds(10));
    // Whether the server has not closed its side: nothing to read yet, or more bytes rather
    // than the end. Reads nothing.
    bool StillOpen() const;
    // Waits, within the hang guard, until the server has sent something, and reads nothing.
    bool WaitForIncoming(std::chrono::milliseconds AGuard = std::chrono::seconds(60)) const;

    bool Connected = false;
    std::string Got;

private:
    int FSocket = -1;
};

// Whether AGot holds a whole first reply, by its Content-Length (a check cheap enough to be
// made after every read of a reply of many megabytes).
bool HasWholeReply(const std::string& AGot);

// The HTTP replies that start AStream, whole ones only: the body of each (by its
// Content-Length) after its status line; the head of each in AHeads when given.
std::vector<std::string> HttpBodies(const std::string& AStream, std::vector<std::string>* AHeads = nullptr);

// The peak resident memory of a process so far (VmHWM of /proc), in KB; -1 when unknown.
qint64 PeakMemoryKb(qint64 APid);

// The value of attribute AName in the first element of AXml that has it; empty when none.
std::string AttrOf(const std::string& AXml, const std::string& AName);
