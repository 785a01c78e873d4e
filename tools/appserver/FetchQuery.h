#pragma once
// A fetch checked against a provider's schema and turned into SQL. The SQL text holds only
// names found in the schema (quoted) and placeholders; every value a caller sent is bound to
// a placeholder, in the order of Bindings.

#include <string>
#include <vector>

struct TFetchRequest;
struct TProvider;
class TProviderSchema;

struct TFetchQuery {
    const TProvider* Provider = nullptr;
    std::vector<int> Fields; // the columns sent, in the order asked (all, in table order, by default)
    std::vector<int> Head;   // the header totals
    // Rows of this chunk, one more than it may hold so that the end is known without a second
    // query: ordered by the index fields, then the primary key, then the row number.
    std::string RowsSql;
    std::string CountSql; // every row the parameters select
    std::string HeadSql;  // empty without header fields
    std::vector<std::string> Bindings;     // of RowsSql
    std::vector<std::string> FilterValues; // of CountSql and HeadSql
    int ChunkRows = 0;
};

// Rows one chunk holds at most, whatever a caller asks.
constexpr int MaxChunkRows = 10000;

// Raises EServerFault: not found for an unknown provider or column; bad request for index
// values over columns that do not identify a row, or a header field that is not a number.
TFetchQuery PlanFetch(const TProviderSchema& ASchema, const TFetchRequest& ARequest);
