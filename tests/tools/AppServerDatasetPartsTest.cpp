// The data providers' pure parts: request decoding, column types, the SQL a fetch becomes,
// and the reply encoding read back by the tests' own reader.

#include "FetchReplyReader.h"

#include "support/QtPrinters.h"
#include "tools/appserver/FetchQuery.h"
#include "tools/appserver/FetchReply.h"
#include "tools/appserver/FetchRequest.h"
#include "tools/appserver/ProviderSchema.h"
#include "tools/appserver/ServerFault.h"
#include "tools/appserver/SqliteDatabase.h"

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <optional>

namespace {

using Strings = std::vector<std::string>;

// One row of the decoding table: Text is the list as it arrives in an attribute, and Values is the
// list DecodeValueList must return for it.
struct ListCase {
    const char* Text;
    std::optional<Strings> Values; // none: malformed
};

class ValueListTest : public testing::TestWithParam<ListCase> {};

// A decodable case must also round-trip: EncodeList of the expected values has to give back
// exactly the same text. A refused case must throw EServerFault with BadRequest, and its message
// must name the attribute passed as the first argument.
TEST_P(ValueListTest, DecodesTheEscapesOrRefusesTheList)
{
    const ListCase& c = GetParam();
    if (c.Values) {
        EXPECT_EQ(DecodeValueList("fields", c.Text), *c.Values) << c.Text;
        // The client's encoding of the decoded values gives the text back.
        EXPECT_EQ(EncodeList(*c.Values), c.Text);
    } else {
        try {
            DecodeValueList("fields", c.Text);
            // Reached only when decoding returned normally. An exception of any other type is not
            // caught here, so the test fails with it.
            ADD_FAILURE() << "accepted " << c.Text;
        } catch (const EServerFault& e) {
            EXPECT_EQ(e.Code, ServerCode::BadRequest);
            EXPECT_TRUE(e.Message().contains(QLatin1String("fields"))) << e.Message().toStdString();
        }
    }
}

// "emptyArray" is the empty list, while "" is one empty value. A trailing ";" adds an empty last
// value. A backslash escapes ";", "\" or a newline. The SQL-like text splits only at unescaped
// semicolons, with its spaces kept. A backslash with nothing after it is refused.
INSTANTIATE_TEST_SUITE_P(Table, ValueListTest,
    testing::Values(ListCase {"emptyArray", Strings {}}, ListCase {"", Strings {""}}, ListCase {"id", Strings {"id"}},
        ListCase {"a;b", Strings {"a", "b"}}, ListCase {"a;", Strings {"a", ""}}, ListCase {";", Strings {"", ""}},
        ListCase {"a\\;b;c\\\\", Strings {"a;b", "c\\"}}, ListCase {"line\\\nfeed", Strings {"line\nfeed"}},
        ListCase {"x' OR '1'='1;\"; DROP TABLE t; --", Strings {"x' OR '1'='1", "\"", " DROP TABLE t", " --"}},
        ListCase {"ends\\", std::nullopt}, ListCase {"a;\\", std::nullopt}));

// Value is in ten-thousandths of a unit, and Bad marks text that must be refused.
struct CurrencyCase {
    const char* Text;
    qint64 Value; // -1 with Bad
    bool Bad = false;
};

// Examples: "12" is 12 * 10000 = 120000, "-3.5" is -35000, and "0,0001" (a comma accepted as the
// point) is 1. A point with no digits after it, more than four fraction digits, exponents, empty
// text and non-numbers are refused. So is "99999999999999999": times 10000 it is about 1e21, past
// the qint64 range.
TEST(DatasetCurrency, ReadsDecimalTextInTenThousandths)
{
    for (const CurrencyCase& c : {CurrencyCase {"0", 0}, CurrencyCase {"12", 120000}, CurrencyCase {"-3.5", -35000},
             CurrencyCase {"0,0001", 1}, CurrencyCase {"7.1234", 71234}, CurrencyCase {"1.", -1, true},
             CurrencyCase {"1.23456", -1, true}, CurrencyCase {"abc", -1, true}, CurrencyCase {"", -1, true},
             CurrencyCase {"1e3", -1, true}, CurrencyCase {"99999999999999999", -1, true}}) {
        if (c.Bad) {
            EXPECT_THROW(DecodeCurrency("dataVersion", c.Text), EServerFault) << c.Text;
        } else {
            EXPECT_EQ(DecodeCurrency("dataVersion", c.Text), c.Value) << c.Text;
        }
    }
}

// Wraps the attributes in a DATASETFETCH element with action="fetch", as the client writes it, and
// decodes the root element. A parse failure is only reported here, and decoding then still runs.
TFetchRequest Decode(const std::string& AAttributes)
{
    pugi::xml_document doc;
    const std::string text = "<DATASETFETCH action=\"fetch\" " + AAttributes + "/>";
    EXPECT_TRUE(doc.load_string(text.c_str())) << text;
    return DecodeFetchRequest(doc.document_element());
}

TEST(DatasetFetchRequest, DecodesEveryAttributeTheClientSends)
{
    // dataVersion "2.5" goes through the currency decoding and becomes 25000. headFields
    // "emptyArray" decodes to an empty list, so the default HeadFields of expected matches.
    // zip_result is sent as the client sends it, and expected sets nothing for it.
    const TFetchRequest request = Decode(
        "providerName=\"payments\" paramNames=\"department_id;purpose\" paramValues=\"3;a\\;b\" fields=\"id;amount\" "
        "indexFieldNames=\"id\" indexFieldValues=\"14\" headFields=\"emptyArray\" maxRows=\"25\" dataVersion=\"2.5\" "
        "zip_result=\"1\"");
    TFetchRequest expected;
    expected.Provider = "payments";
    expected.ParamNames = {"department_id", "purpose"};
    expected.ParamValues = {"3", "a;b"};
    expected.Fields = {"id", "amount"};
    expected.IndexNames = {"id"};
    expected.IndexValues = {"14"};
    expected.MaxRows = 25;
    expected.DataVersion = 25000;
    EXPECT_TRUE(request == expected);
    // What a hand-written request may leave out.
    const TFetchRequest least = Decode("providerName=\"t\"");
    EXPECT_TRUE(least.ParamNames.empty() && least.Fields.empty() && least.IndexValues.empty());
    EXPECT_EQ(least.MaxRows, 0);
    EXPECT_EQ(least.DataVersion, 0);
}

TEST(DatasetFetchRequest, RefusesMalformedRequestsNamingTheAttribute)
{
    struct Case {
        const char* Attributes;
        const char* Named;
    };
    // Each case must fail with BadRequest naming the attribute. These are a missing or empty
    // provider, and value lists whose count differs from their names (paramNames "a" with no
    // paramValues counts as zero values). They also cover a non-numeric or empty maxRows, a
    // non-decimal dataVersion, and a headFields list that ends in a bare backslash.
    for (const Case& c : {Case {"paramNames=\"a\"", "providerName"}, Case {"providerName=\"\"", "providerName"},
             Case {"providerName=\"t\" paramNames=\"a;b\" paramValues=\"1\"", "paramValues"},
             Case {"providerName=\"t\" paramNames=\"a\"", "paramValues"},
             Case {"providerName=\"t\" indexFieldNames=\"a;b\" indexFieldValues=\"1\"", "indexFieldValues"},
             Case {"providerName=\"t\" maxRows=\"ten\"", "maxRows"}, Case {"providerName=\"t\" maxRows=\"\"", "maxRows"},
             Case {"providerName=\"t\" dataVersion=\"v1\"", "dataVersion"},
             Case {"providerName=\"t\" headFields=\"a\\\"", "headFields"}}) {
        try {
            Decode(c.Attributes);
            ADD_FAILURE() << "accepted " << c.Attributes;
        } catch (const EServerFault& e) {
            EXPECT_EQ(e.Code, ServerCode::BadRequest) << c.Attributes;
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.Named))) << c.Attributes << ": " << e.Message().toStdString();
        }
    }
}

TEST(DatasetFieldType, FollowsTheDeclaredType)
{
    struct Case {
        const char* Declared;
        TFieldType Type;
    };
    // The declared type is matched without regard to case. Integer types and BOOLEAN give Long.
    // VARCHAR(n) gives String of length n, even with spaces inside the parentheses. TEXT and an
    // empty declaration give String of length 0. MONEY gives Currency with scale 4. DECIMAL(9, 3)
    // gives BCD 9/3, and NUMERIC(5) gives scale 0. DOUBLE PRECISION falls to BCD with no length.
    for (const Case& c : {Case {"INTEGER", {TNDataType::Long, 0, 0}}, Case {"bigint", {TNDataType::Long, 0, 0}},
             Case {"BOOLEAN", {TNDataType::Long, 0, 0}}, Case {"VARCHAR(40)", {TNDataType::String, 40, 0}},
             Case {"nvarchar( 12 )", {TNDataType::String, 12, 0}}, Case {"TEXT", {TNDataType::String, 0, 0}},
             Case {"", {TNDataType::String, 0, 0}}, Case {"BLOB", {TNDataType::Binary, 0, 0}},
             Case {"DATE", {TNDataType::DateTime, 0, 0}}, Case {"timestamp", {TNDataType::DateTime, 0, 0}},
             Case {"MONEY", {TNDataType::Currency, 0, 4}}, Case {"DECIMAL(9, 3)", {TNDataType::BCD, 9, 3}},
             Case {"NUMERIC(5)", {TNDataType::BCD, 5, 0}}, Case {"DOUBLE PRECISION", {TNDataType::BCD, 0, 0}}}) {
        const TFieldType type = FieldTypeOf(c.Declared);
        // The parts of the type are printed by hand because only == is used to compare them.
        EXPECT_TRUE(type == c.Type) << c.Declared << ": " << int(type.Type) << " " << type.Length << " " << type.Scale;
    }
}

// Each test gets a fresh in-memory database with two tables. The first has a name that must be
// quoted (a space and a doubled quote), plus one NOT NULL unique column and one nullable unique
// column. The second is a WITHOUT ROWID table with a two-column key.
class DatasetPlanTest : public testing::Test {
protected:
    void SetUp() override
    {
        TSqliteConnection db = TSqliteConnection::Create(QStringLiteral(":memory:"));
        db.Exec("CREATE TABLE \"odd \"\"name\" (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, label TEXT UNIQUE,"
                " amount MONEY, picture BLOB);"
                "CREATE TABLE pairs (a INT NOT NULL, b INT NOT NULL, note TEXT, PRIMARY KEY (a, b)) WITHOUT ROWID;");
        Schema = TProviderSchema::Read(db);
    }

    // Returns the fault code PlanFetch throws, or 0 when it accepts the request.
    int CodeOf(const TFetchRequest& ARequest)
    {
        try {
            PlanFetch(Schema, ARequest);
        } catch (const EServerFault& e) {
            return e.Code;
        }
        return 0;
    }

    TProviderSchema Schema;
};

TEST_F(DatasetPlanTest, ReadsKeysAndRowNumbersFromTheSchema)
{
    // Lookup ignores case, so this spelling finds the table created as odd "name.
    const TProvider* odd = Schema.Find("ODD \"NAME");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->Columns.size(), 5u);
    EXPECT_EQ(odd->RowIdName, "rowid");
    // The primary key and the unique code identify rows; the unique label may be NULL.
    EXPECT_TRUE(odd->IdentifiesRows({odd->ColumnIndex("id")}));
    EXPECT_TRUE(odd->IdentifiesRows({odd->ColumnIndex("CODE")}));
    EXPECT_FALSE(odd->IdentifiesRows({odd->ColumnIndex("label")}));
    const TProvider* pairs = Schema.Find("pairs");
    ASSERT_NE(pairs, nullptr);
    // A WITHOUT ROWID table has no rowid, so no row-number name is recorded for it.
    EXPECT_TRUE(pairs->RowIdName.empty());
    // Column 0 alone is only half of the primary key (a, b). Columns {1, 0} cover the whole key,
    // in either order.
    EXPECT_FALSE(pairs->IdentifiesRows({0}));
    EXPECT_TRUE(pairs->IdentifiesRows({1, 0}));
}

TEST_F(DatasetPlanTest, ValuesAreBoundAndNamesComeFromTheSchema)
{
    TFetchRequest request;
    request.Provider = "Odd \"Name";
    request.ParamNames = {"LABEL", "code"};
    request.ParamValues = {"x' OR '1'='1", "\"); DROP TABLE pairs; --"};
    request.Fields = {"label", "ID"};
    request.IndexNames = {"Code"};
    request.IndexValues = {"zz' --"};
    request.MaxRows = 5;
    const TFetchQuery query = PlanFetch(Schema, request);
    // Trace: names are rewritten in the schema's spelling and quoted. Parameters become equalities
    // bound as ?1 and ?2 in request order. The position becomes a row-value comparison bound as
    // ?3. The order is the index fields, then the key id, then rowid. LIMIT is ChunkRows + 1, so 5
    // gives 6.
    EXPECT_EQ(query.RowsSql,
        "SELECT \"label\", \"id\" FROM \"odd \"\"name\" WHERE \"label\" = ?1 AND \"code\" = ?2 AND (\"code\") > (?3) "
        "ORDER BY \"code\", \"id\", rowid LIMIT 6");
    // The count keeps only the parameter filter, not the position, so it counts every row the
    // parameters select. For that reason FilterValues holds just the first two bindings.
    EXPECT_EQ(query.CountSql, "SELECT count(*) FROM \"odd \"\"name\" WHERE \"label\" = ?1 AND \"code\" = ?2");
    EXPECT_EQ(query.Bindings, Strings({"x' OR '1'='1", "\"); DROP TABLE pairs; --", "zz' --"}));
    EXPECT_EQ(query.FilterValues, Strings({"x' OR '1'='1", "\"); DROP TABLE pairs; --"}));
    EXPECT_EQ(query.ChunkRows, 5);
    // Everything in the schema's own spelling; a whole table in table order by default.
    request = {};
    request.Provider = "PAIRS";
    // MaxRows 0 means the server's MaxChunkRows. With no fields, every column is returned in table
    // order. With no index, the order is the primary key, and rowid is absent because the table
    // has none.
    request.MaxRows = 0;
    const TFetchQuery all = PlanFetch(Schema, request);
    EXPECT_EQ(all.RowsSql, "SELECT \"a\", \"b\", \"note\" FROM \"pairs\" ORDER BY \"a\", \"b\" LIMIT " + std::to_string(MaxChunkRows + 1));
}

TEST_F(DatasetPlanTest, RefusesWhatTheSchemaDoesNotHave)
{
    // Builds a request on pairs and applies one change to it.
    const auto with = [](auto AChange) {
        TFetchRequest request;
        request.Provider = "pairs";
        AChange(request);
        return request;
    };
    // NotFound covers names the schema does not list: an internal table, a name with SQL appended,
    // rowid used as a field, a field holding an expression, and unknown parameter or header
    // fields.
    EXPECT_EQ(CodeOf(with([](TFetchRequest& r) { r.Provider = "sqlite_schema"; })), ServerCode::NotFound);
    EXPECT_EQ(CodeOf(with([](TFetchRequest& r) { r.Provider = "pairs; DROP TABLE pairs"; })), ServerCode::NotFound);
    EXPECT_EQ(CodeOf(with([](TFetchRequest& r) { r.Fields = {"a", "rowid"}; })), ServerCode::NotFound);
    EXPECT_EQ(CodeOf(with([](TFetchRequest& r) { r.Fields = {"a\" FROM pairs --"}; })), ServerCode::NotFound);
    EXPECT_EQ(CodeOf(with([](TFetchRequest& r) { r.ParamNames = {"c"}; r.ParamValues = {"1"}; })), ServerCode::NotFound);
    EXPECT_EQ(CodeOf(with([](TFetchRequest& r) { r.HeadFields = {"zz"}; })), ServerCode::NotFound);
    // Known columns put to a use they cannot serve.
    EXPECT_EQ(CodeOf(with([](TFetchRequest& r) { r.HeadFields = {"note"}; })), ServerCode::BadRequest);
    EXPECT_EQ(CodeOf(with([](TFetchRequest& r) { r.IndexNames = {"a"}; r.IndexValues = {"1"}; })), ServerCode::BadRequest);
    // IndexNames without values only orders the rows, so a non-key column is accepted here.
    EXPECT_EQ(CodeOf(with([](TFetchRequest& r) { r.IndexNames = {"a"}; })), 0); // an order only
    EXPECT_EQ(CodeOf(with([](TFetchRequest& r) { r.IndexNames = {"b", "a"}; r.IndexValues = {"1", "2"}; })), 0);
    EXPECT_EQ(CodeOf([] {
        TFetchRequest r;
        r.Provider = "odd \"name";
        r.ParamNames = {"picture"};
        r.ParamValues = {"AAAA"};
        return r;
    }()),
        ServerCode::BadRequest);
}

TEST(DatasetReplyEncoding, EveryValueComesBackThroughTheClientsReading)
{
    // The values stress the wire format: separators, backslashes, CR/LF in every combination,
    // "]]>" and its near misses, markup, and non-ASCII text. Rows is flat and row-major, so 14
    // values with FieldCount 2 make RowCount 7.
    const Strings values = {"plain", "a;b", "back\\slash", "trailing\\", "line\nfeed", "cr\r\nlf", "lone\rcr", "",
        "]]>", "]]]]>>", "x]]", "&amp; <b>", "x' OR '1'='1", "юникод ; \\ ]]>"};
    std::string reply;
    TFetchReply data;
    data.RecordCount = 7;
    data.FieldCount = 2;
    data.RowCount = int(values.size() / 2);
    data.Rows = values;
    data.Header = {"1;2", ""};
    data.DataVersion = 3;
    AppendFetchReply(data, reply);
    // Still one well-formed element, whatever the values hold.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(reply.c_str())) << reply;
    const FetchChunk chunk = ReadFetchReply(reply);
    EXPECT_EQ(chunk.RecordCount, 7);
    EXPECT_EQ(chunk.DataVersion, "3");
    EXPECT_FALSE(chunk.Finished);
    EXPECT_EQ(chunk.Header, Strings({"1;2", ""}));
    EXPECT_TRUE(chunk.Deleted.empty());
    Strings back;
    for (const Strings& row : chunk.Rows)
        back.insert(back.end(), row.begin(), row.end());
    EXPECT_EQ(back, values);
    // A full XML reader (which folds raw carriage returns) gets the same payload.
    std::string extracted;
    ASSERT_TRUE(ExtractCData(reply, "RESULT", extracted));
    std::string joined;
    // A CDATA section cannot hold "]]>", so the payload may span several nodes. They are joined
    // before comparing.
    for (pugi::xml_node part : doc.child("DATASETFETCH").child("RESULT").children())
        joined += part.value();
    EXPECT_EQ(joined, extracted);
}

} // namespace
