#pragma once
// The data providers of a database: one per table, with its columns described in the types
// the client knows, and the column sets that identify a row. Read once when the server starts;
// every name a request gives is looked up here, and only names found here ever reach SQL.

#include <QtGlobal>

#include <string>
#include <string_view>
#include <vector>

class TSqliteConnection;

// The client's field types, by their wire values.
enum class TNDataType { String = 0, DateTime = 1, Long = 2, Currency = 3, BCD = 4, Binary = 5 };

struct TFieldType {
    TNDataType Type = TNDataType::String;
    int Length = 0;
    int Scale = 0;
    bool operator==(const TFieldType&) const = default;
};

// The type of a column from its declared type, following SQLite's own affinity rules first
// ("INT" anywhere: a whole number; "CHAR", "CLOB", "TEXT": text), then the names that say
// more: "BLOB", "DATE"/"TIME", "MONEY"/"CURRENCY", "DECIMAL"/"NUMERIC"/"NUMBER" (with their
// precision and scale), "REAL"/"FLOA"/"DOUB". "VARCHAR(40)" gives a string of length 40; a
// column without a declared type is a string.
TFieldType FieldTypeOf(std::string_view ADeclared);

// Whether the type sums to a meaningful total (header fields).
bool IsNumeric(TNDataType AType);

struct TProviderColumn {
    std::string Name;
    TFieldType Type;
    bool NotNull = false;
};

struct TProvider {
    std::string Name;
    std::vector<TProviderColumn> Columns;
    // Column sets each of which identifies a row: the primary key, unique indexes over
    // columns that cannot be NULL.
    std::vector<std::vector<int>> Keys;
    // The hidden row number's name when the table has one and no column takes that name:
    // it completes the row order so that equal sort values keep one order.
    std::string RowIdName;

    // The column's index, the name compared as SQLite does (ASCII letters in any case); -1
    // when there is none.
    int ColumnIndex(std::string_view AName) const;
    // Whether the columns include one of the keys.
    bool IdentifiesRows(const std::vector<int>& AColumns) const;
};

class TProviderSchema {
public:
    // Raises ESqliteError when the schema cannot be read.
    static TProviderSchema Read(const TSqliteConnection& AConnection);

    // The provider of a table, the name compared as SQLite does; nullptr when there is none.
    const TProvider* Find(std::string_view AName) const;
    const std::vector<TProvider>& Providers() const { return FProviders; }

private:
    std::vector<TProvider> FProviders;
};

// An identifier as SQL text: in double quotes, inner quotes doubled.
std::string QuotedName(std::string_view AName);
