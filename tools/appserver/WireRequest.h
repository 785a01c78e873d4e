#pragma once
// One POST as the client sends it, in either body form:
// - the form: "method", "sessionid" and the operation's fields, names as written, values
//   percent-encoded; "+" is a blank as in every form (the updater itself writes %20 and %2B,
//   curl and browsers write "+");
// - the binary body (content type "application/octet-stream") carrying the request text,
//   optionally compressed with the "gzipv2" mark, with the headers "method" and "sessionid".

#include <QtGlobal>

#include <map>
#include <string>
#include <string_view>

struct TWireRequest {
    std::string Method;
    qint64 SessionId = 0;
    bool Binary = false;
    std::string Peer; // the client's address, as the listener saw it; not part of the body
    // Form fields other than "method" and "sessionid"; for the binary form, "task" holds the body.
    std::map<std::string, std::string> Fields;

    // The field's value; raises EServerFault (bad request) naming it when it is absent.
    const std::string& Field(const std::string& AName) const;
    bool HasField(const std::string& AName) const { return Fields.count(AName) != 0; }
};

// Decodes a request from its content type, its "method" and "sessionid" headers and its body;
// raises EServerFault with a clear message when it is malformed.
TWireRequest DecodeWireRequest(std::string_view AContentType, const std::string& AMethodHeader,
    const std::string& ASessionHeader, std::string ABody);

// Percent-decoding of one form value; raises EServerFault on a broken escape.
std::string PercentDecode(std::string_view AText);

// The encoding the updater writes into a form value: each of the 32 printable ASCII characters
// other than letters, digits and "@" (the blank included) as "%" and two upper-case hexadecimal
// digits; every other byte as it is. For clients of the server: tests and benchmarks.
std::string PercentEncode(std::string_view AText);

// Largest request text accepted after decompression.
constexpr size_t MaxRequestText = 64 * 1024 * 1024;
