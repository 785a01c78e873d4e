#pragma once
// The reply of a dataset fetch: the counts, the data version and "finished" as attributes of
// the root, then the payloads "HEADER", "DELETED" and "RESULT" in CDATA.
//
// A payload separates values by ";" and ends each row with a line feed; "\" makes the next
// character literal, so every "\", ";", line feed and carriage return of a value is sent
// after a "\". The CDATA holding it is split where the text would close it ("]]>"), and a
// carriage return travels as the reference "&#13;" between two sections, so that even a
// reader that parses the reply as XML (and folds raw carriage returns) gets the value back.

#include <QtGlobal>

#include <string>
#include <string_view>
#include <vector>

// Appends one value with its escapes.
void AppendPayloadValue(std::string_view AValue, std::string& AOut);

// A payload of rows of AWidth values each (a one-dimensional list is one row); values of a
// row are separated by ";", every row ends with a line feed. AWidth 0 gives the empty text.
std::string EncodePayload(const std::vector<std::string>& AValues, size_t AWidth);

// Appends "<ATag><![CDATA[...]]></ATag>" with the splits described above.
void AppendCDataElement(const char* ATag, std::string_view APayload, std::string& AOut);

struct TFetchReply {
    qint64 RecordCount = 0; // every row the parameters select
    int FieldCount = 0;
    int RowCount = 0;
    std::vector<std::string> Header;
    std::vector<std::string> Deleted;
    std::vector<std::string> Rows; // row by row, FieldCount values each
    qint64 DataVersion = 0;        // whole versions
    bool Finished = false;
};

// The reply text of the object AObject ("DATASETFETCH").
void AppendFetchReply(const TFetchReply& AReply, std::string& AOut);
