/*
 * Reads dataset fetch replies as text and checks them against the counts they announce, and
 * encodes value lists for requests. ReadFetchReply takes the count, version and finished
 * attributes by plain text search, then pulls the HEADER, DELETED and RESULT payloads with
 * ExtractCData. ReadPayload splits each payload into values and rows, and OneRow or the RESULT
 * check compares what arrived with the announced counts. EncodeList writes a list in the same
 * escaping, as one row with no trailing separator. Every mismatch or missing piece is reported as
 * std::runtime_error.
 */
#include "FetchReplyReader.h"

#include <stdexcept>

namespace {

// Returns the text from the first `name="` up to the next quote, with no entity decoding. A
// missing attribute or an unclosed quote throws.
std::string AttributeValue(const std::string& AText, const std::string& AName)
{
    const std::string mark = AName + "=\"";
    const size_t start = AText.find(mark);
    if (start == std::string::npos)
        throw std::runtime_error("no attribute " + AName);
    const size_t end = AText.find('"', start + mark.size());
    if (end == std::string::npos)
        throw std::runtime_error("attribute " + AName + " not closed");
    return AText.substr(start + mark.size(), end - start - mark.size());
}

// Encodes one code point as UTF-8 in one to three bytes. For example, 0x44F gives 0xC0|0x11 =
// 0xD1, then 0x80|0x0F = 0x8F.
void AppendUtf8(unsigned ACode, std::string& AOut)
{
    if (ACode < 0x80) {
        AOut += char(ACode);
    } else if (ACode < 0x800) {
        AOut += char(0xC0 | (ACode >> 6));
        AOut += char(0x80 | (ACode & 0x3F));
    } else {
        AOut += char(0xE0 | (ACode >> 12));
        AOut += char(0x80 | ((ACode >> 6) & 0x3F));
        AOut += char(0x80 | (ACode & 0x3F));
    }
}

// HEADER and DELETED carry a single row. Exactly ACount values must arrive, ended by one line
// feed, so a count of 3 needs "a;b;c\n". A count of zero needs no values and no row, as an empty
// payload gives.
std::vector<std::string> OneRow(const std::string& APayload, int ACount, const char* AName)
{
    int rows = 0;
    std::vector<std::string> values = ReadPayload(APayload, rows);
    if (int(values.size()) != ACount || rows != (ACount > 0 ? 1 : 0))
        throw std::runtime_error(std::string(AName) + ": announced " + std::to_string(ACount) + " values, got "
            + std::to_string(values.size()) + " in " + std::to_string(rows) + " rows");
    return values;
}

} // namespace

bool ExtractCData(const std::string& AText, const std::string& ATag, std::string& AValue)
{
    // AValue is cleared first, so a false return or a throw never leaves an earlier payload in it.
    AValue.clear();
    const std::string opening = "<" + ATag + "><![CDATA[";
    const std::string closing = "</" + ATag + ">";
    size_t pos = AText.find(opening);
    if (pos == std::string::npos)
        return false;
    // Steps back over the nine characters of "<![CDATA[" so that the loop reads the first section
    // like any later one.
    pos += opening.size() - 9; // read from the "<![CDATA["
    while (pos < AText.size()) {
        // A '<' that does not open another CDATA section ends the value, and it must then start
        // the closing tag. Text between sections is copied character by character.
        if (AText[pos] == '<') {
            if (AText.compare(pos, 9, "<![CDATA[") != 0)
                break;
            // Section content up to "]]>" is appended literally, so references inside it stay
            // undecoded.
            const size_t end = AText.find("]]>", pos + 9);
            if (end == std::string::npos)
                throw std::runtime_error("Invalid XML format");
            AValue.append(AText, pos + 9, end - pos - 9);
            pos = end + 3;
        } else if (AText[pos] == '&') {
            const size_t end = AText.find(';', pos);
            if (end == std::string::npos)
                throw std::runtime_error("Invalid XML format");
            const std::string ref = AText.substr(pos, end - pos + 1);
            // Only the four named references and decimal numeric ones are decoded. For example,
            // "&#1103;" becomes stoul("1103"), which is then written out as UTF-8. Any other
            // reference throws.
            if (ref == "&amp;")
                AValue += '&';
            else if (ref == "&lt;")
                AValue += '<';
            else if (ref == "&gt;")
                AValue += '>';
            else if (ref == "&quot;")
                AValue += '"';
            else if (ref.size() > 3 && ref[1] == '#')
                AppendUtf8(unsigned(std::stoul(ref.substr(2, ref.size() - 3))), AValue);
            else
                throw std::runtime_error("unknown reference " + ref);
            pos = end + 1;
        } else {
            AValue += AText[pos++];
        }
    }
    // The closing tag must follow at once. Running off the end of the text also fails this compare
    // and throws.
    if (AText.compare(pos, closing.size(), closing) != 0)
        throw std::runtime_error("Invalid XML format");
    return true;
}

// A value is stored only at a ";" or a line feed, so text after the last separator is dropped. For
// example, "a;b\;c\n" gives "a" and "b;c" with ARows 1. A backslash makes the next character
// literal, including an escaped carriage return. A backslash as the very last character is kept as
// itself.
std::vector<std::string> ReadPayload(const std::string& APayload, int& ARows)
{
    std::vector<std::string> values;
    std::string value;
    ARows = 0;
    for (size_t i = 0; i < APayload.size(); ++i) {
        const char c = APayload[i];
        if (c == '\\' && i + 1 < APayload.size()) {
            value += APayload[++i];
        } else if (c == ';') {
            values.push_back(value);
            value.clear();
        } else if (c == '\n') {
            values.push_back(value);
            value.clear();
            ++ARows;
        } else if (c != '\r') {
            value += c;
        }
    }
    return values;
}

FetchChunk ReadFetchReply(const std::string& AReply)
{
    // rfind from position 0 tests only the prefix, so "error:" later in a reply is not taken as an
    // error.
    if (AReply.rfind("error:", 0) == 0)
        throw std::runtime_error("error reply: " + AReply);
    FetchChunk chunk;
    chunk.RecordCount = std::stoll(AttributeValue(AReply, "recordCount"));
    chunk.FieldCount = std::stoi(AttributeValue(AReply, "fieldCount"));
    chunk.RowCount = std::stoi(AttributeValue(AReply, "rowCount"));
    chunk.HeaderCount = std::stoi(AttributeValue(AReply, "headerCount"));
    chunk.DeletedCount = std::stoi(AttributeValue(AReply, "deletedCount"));
    chunk.DataVersion = AttributeValue(AReply, "dataVersion");
    // Any value other than exactly "1" counts as not finished.
    chunk.Finished = AttributeValue(AReply, "finished") == "1";
    std::string payload;
    if (!ExtractCData(AReply, "HEADER", payload))
        throw std::runtime_error("no HEADER");
    chunk.Header = OneRow(payload, chunk.HeaderCount, "HEADER");
    if (!ExtractCData(AReply, "DELETED", payload))
        throw std::runtime_error("no DELETED");
    chunk.Deleted = OneRow(payload, chunk.DeletedCount, "DELETED");
    if (!ExtractCData(AReply, "RESULT", payload))
        throw std::runtime_error("no RESULT");
    int rows = 0;
    const std::vector<std::string> values = ReadPayload(payload, rows);
    // The RESULT payload must hold RowCount line feeds and FieldCount × RowCount values. For
    // example, 2 rows of 3 fields need 6 values.
    if (rows != chunk.RowCount || int(values.size()) != chunk.FieldCount * chunk.RowCount)
        throw std::runtime_error("RESULT: announced " + std::to_string(chunk.RowCount) + " rows of "
            + std::to_string(chunk.FieldCount) + ", got " + std::to_string(values.size()) + " values in "
            + std::to_string(rows) + " rows");
    // Slices the flat list into consecutive runs of FieldCount values, one per row. The check
    // above guarantees the slices stay in range.
    for (int r = 0; r < rows; ++r)
        chunk.Rows.emplace_back(values.begin() + r * chunk.FieldCount, values.begin() + (r + 1) * chunk.FieldCount);
    return chunk;
}

std::string EncodeList(const std::vector<std::string>& AValues)
{
    // The marker stands for an empty list. A list holding one empty string encodes as "" instead,
    // so the two stay distinct.
    if (AValues.empty())
        return "emptyArray";
    std::string text;
    for (size_t i = 0; i < AValues.size(); ++i) {
        if (i > 0)
            text += ';';
        for (const char c : AValues[i]) {
            // Escapes exactly the characters ReadPayload treats as separators or escapes. For
            // example, {"a;b","c"} becomes "a\;b;c".
            if (c == '\n' || c == ';' || c == '\\')
                text += '\\';
            text += c;
        }
    }
    return text;
}
