/*
 * Reads the attributes of a "DATASETFETCH" element into a TFetchRequest: lists go through
 * DecodeValueList, "maxRows" is read as an integer and "dataVersion" goes through DecodeCurrency.
 * Anything it cannot read raises a bad-request fault naming the attribute. The checks here on how
 * lists pair are the ones PlanFetch relies on when it indexes values by position.
 */
#include "tools/appserver/FetchRequest.h"

#include "tools/appserver/ServerFault.h"

#include <pugixml.hpp>

#include <charconv>

namespace {

EServerFault Malformed(const char* AAttribute, const QString& AWhat)
{
    return EServerFault(ServerCode::BadRequest,
        QStringLiteral("Неверный атрибут \"%1\" запроса набора данных: %2").arg(QString::fromLatin1(AAttribute), AWhat));
}

// An absent attribute gives no values, while a present but empty one gives a single empty value.
std::vector<std::string> ListAttr(const pugi::xml_node& ARequest, const char* AName)
{
    const pugi::xml_attribute attr = ARequest.attribute(AName);
    return attr ? DecodeValueList(AName, attr.value()) : std::vector<std::string>();
}

} // namespace

std::vector<std::string> DecodeValueList(const char* AAttribute, std::string_view AText)
{
    std::vector<std::string> values;
    if (AText == "emptyArray")
        return values;
    std::string value;
    // A "\" takes the next character literally, so "a\;b;c" gives "a;b" and "c"; a trailing ";"
    // adds a trailing empty value.
    for (size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (c == '\\') {
            if (i + 1 == AText.size())
                throw Malformed(AAttribute, QStringLiteral("список оканчивается символом \"\\\""));
            value += AText[++i];
        } else if (c == ';') {
            values.push_back(std::move(value));
            value.clear();
        } else {
            value += c;
        }
    }
    values.push_back(std::move(value));
    return values;
}

qint64 DecodeCurrency(const char* AAttribute, std::string_view AText)
{
    const QString shown = QStringLiteral("\"%1\" не является денежным числом").arg(QString::fromUtf8(AText.data(), qsizetype(AText.size())));
    size_t i = 0;
    const bool negative = !AText.empty() && AText[0] == '-';
    if (negative)
        ++i;
    qint64 whole = 0;
    const char* begin = AText.data() + i;
    const char* end = AText.data() + AText.size();
    const char* separator = begin;
    while (separator < end && *separator != '.' && *separator != ',')
        ++separator;
    const auto [stop, error] = std::from_chars(begin, separator, whole);
    // The whole part must be digits filling all of the text before the separator, so an empty
    // whole part, as in "" or ".5", is refused.
    if (error != std::errc() || stop != separator || whole > 922337203685477)
        throw Malformed(AAttribute, shown);
    qint64 fraction = 0;
    if (separator < end) {
        const std::string_view digits(separator + 1, size_t(end - separator - 1));
        // A separator needs one to four digits after it, so "12." and "1.23456" are refused.
        if (digits.empty() || digits.size() > 4)
            throw Malformed(AAttribute, shown);
        for (const char d : digits) {
            if (d < '0' || d > '9')
                throw Malformed(AAttribute, shown);
        }
        // The fraction is padded on the right to four digits. Example: "-3.5" reads 3, pads "5" to
        // 5000 and gives -35000, while "0,0001" gives 1.
        for (size_t k = 0; k < 4; ++k)
            fraction = fraction * 10 + (k < digits.size() ? digits[k] - '0' : 0);
    }
    const qint64 value = whole * 10000 + fraction;
    return negative ? -value : value;
}

TFetchRequest DecodeFetchRequest(const pugi::xml_node& ARequest)
{
    TFetchRequest request;
    const pugi::xml_attribute provider = ARequest.attribute("providerName");
    if (!provider || *provider.value() == '\0')
        throw EServerFault(ServerCode::BadRequest, QStringLiteral("В запросе набора данных не указан поставщик (\"providerName\")"));
    request.Provider = provider.value();
    request.ParamNames = ListAttr(ARequest, "paramNames");
    request.ParamValues = ListAttr(ARequest, "paramValues");
    request.Fields = ListAttr(ARequest, "fields");
    request.IndexNames = ListAttr(ARequest, "indexFieldNames");
    request.IndexValues = ListAttr(ARequest, "indexFieldValues");
    request.HeadFields = ListAttr(ARequest, "headFields");
    // Values pair with names by position, so the counts must match. Index values may be absent,
    // for a fetch from the start, but otherwise there must be one per index field.
    if (request.ParamValues.size() != request.ParamNames.size())
        throw Malformed("paramValues",
            QStringLiteral("значений %1, параметров %2").arg(request.ParamValues.size()).arg(request.ParamNames.size()));
    if (!request.IndexValues.empty() && request.IndexValues.size() != request.IndexNames.size())
        throw Malformed("indexFieldValues",
            QStringLiteral("значений %1, индексных полей %2").arg(request.IndexValues.size()).arg(request.IndexNames.size()));
    // "maxRows" must be an integer with nothing after it. A zero or negative value is accepted
    // here and read by PlanFetch as a full chunk.
    if (const pugi::xml_attribute rows = ARequest.attribute("maxRows")) {
        const std::string_view text = rows.value();
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), request.MaxRows);
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            throw Malformed("maxRows", QStringLiteral("\"%1\" не является целым числом").arg(QString::fromUtf8(rows.value())));
    }
    // An empty "dataVersion" is treated like an absent one and leaves the value at 0.
    if (const pugi::xml_attribute version = ARequest.attribute("dataVersion"); version && *version.value() != '\0')
        request.DataVersion = DecodeCurrency("dataVersion", version.value());
    return request;
}
