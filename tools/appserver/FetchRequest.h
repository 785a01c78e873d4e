#pragma once
// A dataset fetch as the client asks for it: the element "DATASETFETCH" with the action
// "fetch" and the attributes "providerName", the lists "paramNames", "paramValues", "fields",
// "indexFieldNames", "indexFieldValues", "headFields", and "maxRows" and "dataVersion".

#include <QtGlobal>

#include <string>
#include <string_view>
#include <vector>

namespace pugi {
class xml_node;
}

struct TFetchRequest {
    std::string Provider;
    std::vector<std::string> ParamNames;
    std::vector<std::string> ParamValues;
    std::vector<std::string> Fields;
    std::vector<std::string> IndexNames;
    std::vector<std::string> IndexValues;
    std::vector<std::string> HeadFields;
    qint64 MaxRows = 0;     // below 1: as many as one chunk may hold
    qint64 DataVersion = 0; // in ten-thousandths, as a currency value
    bool operator==(const TFetchRequest&) const = default;
};

// A list as it travels: "emptyArray" for none; otherwise the values joined by ";", each line
// feed, ";" and "\" in a value preceded by "\" (a "\" makes any next character literal).
// Raises EServerFault (bad request) naming AAttribute for a "\" that ends the text.
std::vector<std::string> DecodeValueList(const char* AAttribute, std::string_view AText);

// A currency value as decimal text ("12", "-3.5", "0,0001"), in ten-thousandths. Raises
// EServerFault (bad request) naming AAttribute for anything else.
qint64 DecodeCurrency(const char* AAttribute, std::string_view AText);

// The fetch in ARequest. An absent list is an empty one, an absent "maxRows" asks for a full
// chunk, an absent "dataVersion" is 0; "providerName" is required. Raises EServerFault (bad
// request) for a malformed attribute, for "paramValues" that do not pair with "paramNames",
// and for "indexFieldValues" that are neither empty nor one per index field.
TFetchRequest DecodeFetchRequest(const pugi::xml_node& ARequest);
