#include "tools/appserver/ProviderSchema.h"

#include "tools/appserver/SqliteDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <string>

namespace {

std::string Upper(std::string_view AText)
{
    std::string text(AText);
    for (char& c : text) {
        // Only ASCII letters change, so bytes of multibyte UTF-8 characters pass through
        // untouched.
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return text;
}

bool Has(const std::string& AText, const char* APart)
{
    return AText.find(APart) != std::string::npos;
}

// The numbers in "NAME(a, b)": how many were read (0 to 2).
int SizeArguments(const std::string& AText, int& AFirst, int& ASecond)
{
    const size_t open = AText.find('(');
    if (open == std::string::npos)
        return 0;
    int values[2] = {0, 0};
    int count = 0;
    const char* p = AText.data() + open + 1;
    const char* end = AText.data() + AText.size();
    while (count < 2 && p < end) {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        // from_chars takes an optional minus and decimal digits, so "DECIMAL(10, 2)" yields 10 and
        // 2 with count 2, while "VARCHAR(MAX)" or an out-of-range number stops the loop with what
        // was read so far.
        const auto [next, error] = std::from_chars(p, end, values[count]);
        if (error != std::errc())
            break;
        ++count;
        p = next;
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        if (p >= end || *p != ',')
            break;
        ++p;
    }
    // Numbers not read stay 0, so callers can use them without checking the count.
    AFirst = values[0];
    ASecond = values[1];
    return count;
}

} // namespace

TFieldType FieldTypeOf(std::string_view ADeclared)
{
    const std::string type = Upper(ADeclared);
    int first = 0;
    int second = 0;
    const int sizes = SizeArguments(type, first, second);
    // Has matches substrings and the first test that matches wins: "BIGINT" and "BOOLEAN" give
    // Long, and so does "FLOATING POINT", because "INT" is tested before "FLOA".
    if (Has(type, "INT") || Has(type, "BOOL"))
        return {TNDataType::Long, 0, 0};
    if (Has(type, "CHAR") || Has(type, "CLOB") || Has(type, "TEXT"))
        return {TNDataType::String, sizes >= 1 ? first : 0, 0};
    if (Has(type, "BLOB") || Has(type, "BINARY"))
        return {TNDataType::Binary, sizes >= 1 ? first : 0, 0};
    if (Has(type, "DATE") || Has(type, "TIME"))
        return {TNDataType::DateTime, 0, 0};
    // The scale is always 4 here, whatever the parentheses hold.
    if (Has(type, "MONEY") || Has(type, "CURRENCY"))
        return {TNDataType::Currency, 0, 4};
    // "NUMERIC(10,2)" gives length 10 and scale 2; a bare "DECIMAL" gives 0 and 0.
    if (Has(type, "DEC") || Has(type, "NUMERIC") || Has(type, "NUMBER"))
        return {TNDataType::BCD, sizes >= 1 ? first : 0, sizes >= 2 ? second : 0};
    if (Has(type, "REAL") || Has(type, "FLOA") || Has(type, "DOUB"))
        return {TNDataType::BCD, 0, 0};
    // Reached by any unmatched name, including an empty declared type.
    return {TNDataType::String, 0, 0};
}

bool IsNumeric(TNDataType AType)
{
    return AType == TNDataType::Long || AType == TNDataType::Currency || AType == TNDataType::BCD;
}

int TProvider::ColumnIndex(std::string_view AName) const
{
    const std::string name(AName); // sqlite3_stricmp wants terminated texts
    for (size_t i = 0; i < Columns.size(); ++i) {
        // Comparing the sizes first skips most names without a call. The first column that matches
        // wins.
        if (Columns[i].Name.size() == name.size() && sqlite3_stricmp(Columns[i].Name.c_str(), name.c_str()) == 0)
            return int(i);
    }
    return -1;
}

bool TProvider::IdentifiesRows(const std::vector<int>& AColumns) const
{
    // A key counts when every one of its columns is in AColumns, in any order. With no keys the
    // answer is false.
    return std::any_of(Keys.begin(), Keys.end(), [&](const std::vector<int>& AKey) {
        return std::all_of(AKey.begin(), AKey.end(),
            [&](int AColumn) { return std::find(AColumns.begin(), AColumns.end(), AColumn) != AColumns.end(); });
    });
}

std::string QuotedName(std::string_view AName)
{
    // For example, my"col becomes "my""col".
    std::string text = "\"";
    for (const char c : AName) {
        text += c;
        if (c == '"')
            text += '"';
    }
    text += '"';
    return text;
}

namespace {

// Every name below is bound as a value to the pragma functions, never written into the SQL.
TProvider ReadProvider(const TSqliteConnection& AConnection, const std::string& ATable)
{
    TProvider provider;
    provider.Name = ATable;
    std::vector<std::pair<int, int>> primary; // position in the key, column
    {
        TSqliteStatement columns(AConnection, "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1)");
        columns.BindText(1, ATable);
        while (columns.Step()) {
            TProviderColumn column;
            column.Name = std::string(columns.Text(0));
            column.Type = FieldTypeOf(columns.Text(1));
            column.NotNull = columns.Int(2) != 0;
            // The column's index is the size of Columns before its push_back.
            if (columns.Int(3) > 0)
                primary.emplace_back(int(columns.Int(3)), int(provider.Columns.size()));
            provider.Columns.push_back(std::move(column));
        }
    }
    std::sort(primary.begin(), primary.end());
    if (!primary.empty()) {
        std::vector<int> key;
        for (const auto& [position, column] : primary)
            key.push_back(column);
        provider.Keys.push_back(std::move(key));
    }
    // A partial index only holds some rows, so it cannot identify every row.
    TSqliteStatement indexes(AConnection, "SELECT name FROM pragma_index_list(?1) WHERE \"unique\" AND NOT partial");
    indexes.BindText(1, ATable);
    while (indexes.Step()) {
        TSqliteStatement parts(AConnection, "SELECT cid FROM pragma_index_info(?1)");
        parts.BindText(1, indexes.Text(0));
        std::vector<int> key;
        bool usable = true;
        while (parts.Step()) {
            const qint64 column = parts.Int(0);
            // Expressions and the row number itself (negative) are not columns a caller names.
            if (column < 0 || column >= qint64(provider.Columns.size()) || !provider.Columns[size_t(column)].NotNull)
                usable = false;
            else
                key.push_back(int(column));
        }
        if (usable && !key.empty())
            provider.Keys.push_back(std::move(key));
    }
    TSqliteStatement kind(AConnection, "SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = ?1");
    kind.BindText(1, ATable);
    // A table missing from the list reads as having a row id.
    const bool withoutRowId = kind.Step() && kind.Int(0) != 0;
    if (!withoutRowId) {
        // The first alias that no column takes is used. A table with a column "rowid" gets
        // "_rowid_"; with all three taken, RowIdName stays empty.
        for (const char* name : {"rowid", "_rowid_", "oid"}) {
            if (provider.ColumnIndex(name) < 0) {
                provider.RowIdName = name;
                break;
            }
        }
    }
    return provider;
}

} // namespace

TProviderSchema TProviderSchema::Read(const TSqliteConnection& AConnection)
{
    TProviderSchema schema;
    std::vector<std::string> tables;
    {
        TSqliteStatement list(AConnection,
            "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
        while (list.Step())
            tables.emplace_back(list.Text(0));
    }
    for (const std::string& table : tables)
        schema.FProviders.push_back(ReadProvider(AConnection, table));
    return schema;
}

const TProvider* TProviderSchema::Find(std::string_view AName) const
{
    const std::string name(AName);
    // A linear search that returns the first provider matching the name.
    for (const TProvider& provider : FProviders) {
        if (provider.Name.size() == name.size() && sqlite3_stricmp(provider.Name.c_str(), name.c_str()) == 0)
            return &provider;
    }
    return nullptr;
}
