#pragma once
// A client of the reference server for tests: builds task documents with their check value,
// posts them in the form or binary body, and logs in.

#include <httplib.h>

#include <QString>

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

// The peak resident memory of a process so far (VmHWM of /proc), in KB; -1 when unknown.
qint64 PeakMemoryKb(qint64 APid);

// The value of attribute AName in the first element of AXml that has it; empty when none.
std::string AttrOf(const std::string& AXml, const std::string& AName);
