#pragma once
// A reader of dataset fetch replies written for the tests apart from the server's writer, the
// way the client reads them: attributes by plain text search (the first `name="`), payloads
// from the first `<TAG><![CDATA[` (CDATA sections taken literally, references between them
// decoded, the closing tag required), values split by ";" and rows by line feeds, carriage
// returns dropped and "\" making the next character literal.

#include <string>
#include <vector>

struct FetchChunk {
    long long RecordCount = -1;
    int FieldCount = -1;
    int RowCount = -1;
    int HeaderCount = -1;
    int DeletedCount = -1;
    std::string DataVersion;
    bool Finished = false;
    std::vector<std::string> Header;
    std::vector<std::string> Deleted;
    std::vector<std::vector<std::string>> Rows; // row by row
};

// Throws std::runtime_error naming what is missing or malformed.
FetchChunk ReadFetchReply(const std::string& AReply);

// The value list encoding of a request attribute ("emptyArray" for none).
std::string EncodeList(const std::vector<std::string>& AValues);

// The payload's values, in order; a value is stored at its ";" or line feed. ARows counts
// the line feeds.
std::vector<std::string> ReadPayload(const std::string& APayload, int& ARows);

// The text of element ATag's CDATA as the client extracts it; false when the element is absent.
bool ExtractCData(const std::string& AText, const std::string& ATag, std::string& AValue);
