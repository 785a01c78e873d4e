/*
 * Turns a decoded fetch request into the SQL for one chunk. Each name the client sent is resolved
 * to a column index of the provider and checked for its use, and only schema names, quoted, reach
 * the text; values go to numbered placeholders. PlanFetch builds three statements over the same
 * filter. The count and the header totals bind FilterValues. The rows statement binds those plus
 * the index values of the last row the client has, which it compares as a tuple to continue after
 * that row.
 */
#include "tools/appserver/FetchQuery.h"

#include "tools/appserver/FetchRequest.h"
#include "tools/appserver/ProviderSchema.h"
#include "tools/appserver/ServerFault.h"

#include <algorithm>

namespace {

QString Text(const std::string& AText)
{
    return QString::fromStdString(AText);
}

// Resolves ANames in order, keeping duplicates; an empty list gives an empty result, which
// PlanFetch reads as "all columns" only for "fields". AList names the attribute in the error.
std::vector<int> Columns(const TProvider& AProvider, const std::vector<std::string>& ANames, const char* AList)
{
    std::vector<int> columns;
    for (const std::string& name : ANames) {
        const int column = AProvider.ColumnIndex(name);
        if (column < 0)
            throw EServerFault(ServerCode::NotFound,
                QStringLiteral("Поле \"%1\" (\"%2\") не найдено у поставщика данных \"%3\"")
                    .arg(Text(name), QString::fromLatin1(AList), Text(AProvider.Name)));
        columns.push_back(column);
    }
    return columns;
}

std::string ColumnList(const TProvider& AProvider, const std::vector<int>& AColumns)
{
    std::string text;
    for (const int column : AColumns) {
        if (!text.empty())
            text += ", ";
        text += QuotedName(AProvider.Columns[size_t(column)].Name);
    }
    return text;
}

// A total with the type's decimals: currency and fixed-point columns keep their scale, so a
// sum of stored fractions does not come out as a binary approximation.
std::string TotalExpression(const TProviderColumn& AColumn)
{
    const std::string name = QuotedName(AColumn.Name);
    // Integer columns sum exactly, and coalesce gives 0 rather than null when no row matches.
    if (AColumn.Type.Type == TNDataType::Long)
        return "coalesce(sum(" + name + "), 0)";
    // A BCD of length 0 is summed as it is; any other type is printed with its scale, clamped to
    // 0..18, so scale 2 gives "printf('%.2f', ...)" and a total of 12.5 comes out as "12.50".
    const int scale = std::clamp(AColumn.Type.Scale, 0, 18);
    if (AColumn.Type.Type == TNDataType::BCD && AColumn.Type.Length == 0)
        return "coalesce(sum(" + name + "), 0)";
    return "printf('%." + std::to_string(scale) + "f', coalesce(sum(" + name + "), 0))";
}

} // namespace

TFetchQuery PlanFetch(const TProviderSchema& ASchema, const TFetchRequest& ARequest)
{
    TFetchQuery query;
    const TProvider* provider = ASchema.Find(ARequest.Provider);
    if (provider == nullptr)
        throw EServerFault(ServerCode::NotFound, QStringLiteral("Поставщик данных \"%1\" не найден").arg(Text(ARequest.Provider)));
    query.Provider = provider;
    const std::vector<int> params = Columns(*provider, ARequest.ParamNames, "paramNames");
    for (const int column : params) {
        if (provider->Columns[size_t(column)].Type.Type == TNDataType::Binary)
            throw EServerFault(ServerCode::BadRequest,
                QStringLiteral("По двоичному полю \"%1\" поставщика данных \"%2\" нельзя отбирать записи")
                    .arg(Text(provider->Columns[size_t(column)].Name), Text(provider->Name)));
    }
    const std::vector<int> index = Columns(*provider, ARequest.IndexNames, "indexFieldNames");
    query.Fields = Columns(*provider, ARequest.Fields, "fields");
    if (query.Fields.empty()) {
        for (size_t i = 0; i < provider->Columns.size(); ++i)
            query.Fields.push_back(int(i));
    }
    query.Head = Columns(*provider, ARequest.HeadFields, "headFields");
    for (const int column : query.Head) {
        if (!IsNumeric(provider->Columns[size_t(column)].Type.Type))
            throw EServerFault(ServerCode::BadRequest,
                QStringLiteral("Поле заголовка \"%1\" поставщика данных \"%2\" не является числом")
                    .arg(Text(provider->Columns[size_t(column)].Name), Text(provider->Name)));
    }
    const bool positioned = !ARequest.IndexValues.empty();
    // Paging after a row is exact only when the index fields tell rows apart: otherwise the
    // rows that tie with the last one sent would be skipped without a word.
    if (positioned && !provider->IdentifiesRows(index))
        throw EServerFault(ServerCode::BadRequest,
            QStringLiteral("Индексные поля поставщика данных \"%1\" не определяют запись однозначно: "
                           "укажите первичный ключ или уникальный индекс")
                .arg(Text(provider->Name)));

    std::string where;
    // Placeholders are numbered from ?1 in the order of paramNames, and ParamValues[i] pairs with
    // the i-th name, which relies on DecodeFetchRequest having checked that both lists have the
    // same length. Example: parameters p, q give " WHERE "p" = ?1 AND "q" = ?2".
    for (size_t i = 0; i < params.size(); ++i) {
        where += where.empty() ? " WHERE " : " AND ";
        where += QuotedName(provider->Columns[size_t(params[i])].Name) + " = ?" + std::to_string(i + 1);
        query.FilterValues.push_back(ARequest.ParamValues[i]);
    }
    const std::string from = " FROM " + QuotedName(provider->Name);
    query.CountSql = "SELECT count(*)" + from + where;
    if (!query.Head.empty()) {
        query.HeadSql = "SELECT ";
        for (size_t i = 0; i < query.Head.size(); ++i)
            query.HeadSql += (i ? ", " : "") + TotalExpression(provider->Columns[size_t(query.Head[i])]);
        query.HeadSql += from + where;
    }

    // The rows statement continues the numbering after the filter values. With two parameters and
    // index fields a, b it adds " AND ("a", "b") > (?3, ?4)", a tuple comparison that picks the
    // rows after the last one sent, in index order.
    query.Bindings = query.FilterValues;
    std::string rowsWhere = where;
    if (positioned) {
        std::string marks;
        for (size_t i = 0; i < index.size(); ++i) {
            marks += (i ? ", ?" : "?") + std::to_string(query.Bindings.size() + 1);
            query.Bindings.push_back(ARequest.IndexValues[i]);
        }
        rowsWhere += (where.empty() ? " WHERE (" : " AND (") + ColumnList(*provider, index) + ") > (" + marks + ")";
    }
    // The order starts with the index fields so that it agrees with the tuple comparison; the
    // first key's columns not already present, then the row id, follow as tie-breakers, so an
    // unpositioned fetch also gets a repeatable order.
    std::vector<int> order = index;
    if (!provider->Keys.empty()) {
        for (const int column : provider->Keys.front()) {
            if (std::find(order.begin(), order.end(), column) == order.end())
                order.push_back(column);
        }
    }
    std::string orderBy = ColumnList(*provider, order);
    if (!provider->RowIdName.empty())
        orderBy += (orderBy.empty() ? "" : ", ") + provider->RowIdName;
    // A MaxRows below 1 or above MaxChunkRows becomes MaxChunkRows, so 0 or 25000 give 10000,
    // while 50 stays 50 and the LIMIT is then 51.
    query.ChunkRows = ARequest.MaxRows < 1 || ARequest.MaxRows > MaxChunkRows ? MaxChunkRows : int(ARequest.MaxRows);
    query.RowsSql = "SELECT " + ColumnList(*provider, query.Fields) + from + rowsWhere
        + (orderBy.empty() ? "" : " ORDER BY " + orderBy) + " LIMIT " + std::to_string(query.ChunkRows + 1);
    return query;
}
