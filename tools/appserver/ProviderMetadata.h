#pragma once
// The description of a data provider that "get_metadata" returns: under one root, the
// elements "fields" (every column, in table order), "header" (the columns a fetch can total:
// whole numbers, currency, fixed point) and "params" (the columns a fetch can filter by:
// every column but binary ones), each holding one element per field with "type" (the wire
// value of the field type), "name", "len" and "scale".

#include <string>

struct TProvider;

std::string ProviderMetadataMarkup(const TProvider& AProvider);
