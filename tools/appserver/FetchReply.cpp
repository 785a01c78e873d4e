/*
 * Writes the reply of a dataset fetch. Each list is encoded as payload text with escapes and row
 * breaks, then wrapped in a CDATA element that survives any byte in it. AppendFetchReply puts the
 * counts on the root as attributes and the three payloads after them in a fixed order.
 */
#include "tools/appserver/FetchReply.h"

void AppendPayloadValue(std::string_view AValue, std::string& AOut)
{
    for (const char c : AValue) {
        if (c == '\\' || c == ';' || c == '\n' || c == '\r')
            AOut += '\\';
        AOut += c;
    }
}

// A line feed follows every AWidth-th value and a ";" every other one, so values a, b, c, d at
// width 2 give "a;b\nc;d\n". HEADER and DELETED pass their own size as the width and so become one
// row.
std::string EncodePayload(const std::vector<std::string>& AValues, size_t AWidth)
{
    std::string out;
    if (AWidth == 0)
        return out;
    for (size_t i = 0; i < AValues.size(); ++i) {
        AppendPayloadValue(AValues[i], out);
        out += (i + 1) % AWidth == 0 ? '\n' : ';';
    }
    return out;
}

void AppendCDataElement(const char* ATag, std::string_view APayload, std::string& AOut)
{
    AOut += '<';
    AOut += ATag;
    AOut += "><![CDATA[";
    // Example: "a]]>b" is written as "a]]]]><![CDATA[>b", so no single section ever contains
    // "]]>".
    for (size_t i = 0; i < APayload.size(); ++i) {
        const char c = APayload[i];
        if (c == '\r') {
            AOut += "]]>&#13;<![CDATA[";
        } else if (c == '>' && i >= 2 && APayload[i - 1] == ']' && APayload[i - 2] == ']') {
            // "]]" is already written inside this section: close it there and open the next
            // one for the ">".
            AOut += "]]><![CDATA[>";
        } else {
            AOut += c;
        }
    }
    AOut += "]]></";
    AOut += ATag;
    AOut += '>';
}

void AppendFetchReply(const TFetchReply& AReply, std::string& AOut)
{
    AOut += "<DATASETFETCH recordCount=\"" + std::to_string(AReply.RecordCount) + "\" fieldCount=\""
        + std::to_string(AReply.FieldCount) + "\" rowCount=\"" + std::to_string(AReply.RowCount) + "\" headerCount=\""
        + std::to_string(AReply.Header.size()) + "\" deletedCount=\"" + std::to_string(AReply.Deleted.size())
        + "\" dataVersion=\"" + std::to_string(AReply.DataVersion) + "\" finished=\"" + (AReply.Finished ? "1" : "0")
        + "\">";
    AppendCDataElement("HEADER", EncodePayload(AReply.Header, AReply.Header.size()), AOut);
    AppendCDataElement("DELETED", EncodePayload(AReply.Deleted, AReply.Deleted.size()), AOut);
    AppendCDataElement("RESULT", EncodePayload(AReply.Rows, size_t(AReply.FieldCount)), AOut);
    AOut += "</DATASETFETCH>";
}
