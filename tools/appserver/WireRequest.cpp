/*
 * Turns one POST into a TWireRequest. A binary body takes its method and session from the headers
 * and becomes the "task" field, inflated first when it carries the compression mark and held to
 * MaxRequestText. Any other body is read as a form of name=value pairs joined by "&", with the
 * values percent-decoded. Every malformed part raises EServerFault with the bad-request code, and
 * Field raises the same for an absent name. PercentEncode writes the escapes PercentDecode reads.
 */
#include "tools/appserver/WireRequest.h"

#include "common/Compression.h"
#include "tools/appserver/ServerFault.h"

#include <charconv>

namespace {

// Gives the value of one hexadecimal digit in either case, or -1 for any other character, which
// PercentDecode treats as a broken escape.
int HexValue(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    return -1;
}

// An absent session header or field means session 0. The whole text must be a number: "12a" or "
// 12" is rejected, as is a value outside qint64, while from_chars accepts a leading minus, so "-5"
// passes.
qint64 ParseSessionId(const std::string& AText)
{
    if (AText.empty())
        return 0;
    qint64 value = 0;
    const auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
    if (error != std::errc() || end != AText.data() + AText.size())
        throw EServerFault(ServerCode::BadRequest,
            QStringLiteral("Неверный номер сессии: \"%1\"").arg(QString::fromStdString(AText)));
    return value;
}

std::string Decompressed(const std::string& ABody)
{
    QByteArray bytes = QByteArray::fromRawData(ABody.data(), qsizetype(ABody.size()));
    if (!IsCompressed(bytes))
        return ABody;
    // The gzip trailer states the plain size; refuse a body that claims more than we accept
    // before inflating it.
    if (ABody.size() >= 6 + 18) {
        const auto* tail = reinterpret_cast<const unsigned char*>(ABody.data() + ABody.size() - 4);
        // Reads the last four bytes as a little-endian 32-bit number, the plain size the trailer
        // states.
        const quint32 plainSize = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (quint32(tail[3]) << 24);
        if (plainSize > MaxRequestText)
            throw EServerFault(ServerCode::BadRequest, QStringLiteral("Запрос слишком велик"));
    }
    try {
        // The copy is inflated in place, so ABody itself is left as it was.
        QByteArray copy(ABody.data(), qsizetype(ABody.size()));
        // The trailer may lie about the size: inflating stops at the limit all the same.
        DecompressIfMarked(copy, qsizetype(MaxRequestText) + 1);
        if (size_t(copy.size()) > MaxRequestText)
            throw EServerFault(ServerCode::BadRequest, QStringLiteral("Запрос слишком велик"));
        return copy.toStdString();
    } catch (const EZDecompressionError& e) {
        throw EServerFault(ServerCode::BadRequest,
            QStringLiteral("Не удалось распаковать запрос: %1").arg(e.Message()));
    }
}

} // namespace

// Looks the name up among the form fields only: "method" and "sessionid" have their own members
// and are never found here.
const std::string& TWireRequest::Field(const std::string& AName) const
{
    const auto it = Fields.find(AName);
    if (it == Fields.end())
        throw EServerFault(ServerCode::BadRequest,
            QStringLiteral("В запросе \"%1\" нет поля \"%2\"")
                .arg(QString::fromStdString(Method), QString::fromStdString(AName)));
    return it->second;
}

// Copies plain runs whole, turns "+" into a blank and "%XY" into the byte XY: "a+b%2Cc" gives "a
// b,c". Decoded bytes are not checked further, so "%00" yields a zero byte.
std::string PercentDecode(std::string_view AText)
{
    std::string out;
    out.reserve(AText.size());
    size_t i = 0;
    while (i < AText.size()) {
        // Most of a form is plain text: copy the run up to the next escape in one go.
        size_t runEnd = i;
        while (runEnd < AText.size() && AText[runEnd] != '%' && AText[runEnd] != '+')
            ++runEnd;
        out.append(AText.data() + i, runEnd - i);
        i = runEnd;
        if (i == AText.size())
            break;
        if (AText[i] == '+') {
            out += ' ';
            ++i;
            continue;
        }
        // Both digits must lie inside the text, so a "%4" at the end or a "%G1" raises the fault
        // instead of reading past the end.
        const int high = i + 2 < AText.size() ? HexValue(AText[i + 1]) : -1;
        const int low = i + 2 < AText.size() ? HexValue(AText[i + 2]) : -1;
        if (high < 0 || low < 0)
            throw EServerFault(ServerCode::BadRequest, QStringLiteral("Неверная кодировка формы"));
        out += char(high * 16 + low);
        i += 3;
    }
    return out;
}

std::string PercentEncode(std::string_view AText)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(AText.size());
    for (const unsigned char c : AText) {
        // The four ranges are ASCII punctuation and the blank, without "@": 16, 6, 6 and 4
        // characters, 32 in all. A blank becomes "%20", "+" becomes "%2B", and bytes above 127
        // pass unchanged.
        const bool encoded = (c >= 32 && c <= 47) || (c >= 58 && c <= 63) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
        if (encoded) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

TWireRequest DecodeWireRequest(std::string_view AContentType, const std::string& AMethodHeader,
    const std::string& ASessionHeader, std::string ABody)
{
    TWireRequest request;
    // A prefix match, so a content type with parameters after the media type also counts as
    // binary.
    if (AContentType.rfind("application/octet-stream", 0) == 0) {
        request.Binary = true;
        request.Method = AMethodHeader;
        request.SessionId = ParseSessionId(ASessionHeader);
        // A plain body becomes the task as it is: a 60 MB body is not copied on its way.
        request.Fields["task"] = IsCompressed(QByteArray::fromRawData(ABody.data(), qsizetype(ABody.size())))
            ? Decompressed(ABody) : std::move(ABody);
        if (request.Method.empty())
            throw EServerFault(ServerCode::BadRequest, QStringLiteral("В запросе нет заголовка \"method\""));
        return request;
    }
    std::string_view body = ABody;
    while (!body.empty()) {
        const size_t amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2" or after a trailing "&", are skipped.
        if (pair.empty())
            continue;
        const size_t eq = pair.find('=');
        // Names are kept as written, without decoding. A pair without "=" gives its whole text as
        // the name and an empty value.
        const std::string name(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
        if (name == "method")
            request.Method = std::move(value);
        else if (name == "sessionid")
            request.SessionId = ParseSessionId(value);
        else
            request.Fields[name] = std::move(value);
    }
    // Checked only after every pair is read, so a bad session id raises its own fault first.
    if (request.Method.empty())
        throw EServerFault(ServerCode::BadRequest, QStringLiteral("В запросе нет поля \"method\""));
    return request;
}
