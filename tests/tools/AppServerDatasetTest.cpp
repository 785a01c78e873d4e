// The data providers of the running server over loopback sockets: metadata, fetches in
// chunks that rebuild a table exactly, filters, fields, positioning, and the error replies.
// The expected rows are read from the same database file directly through SQLite.

#include "AppServerClient.h"
#include "FetchReplyReader.h"

#include "common/Compression.h"
#include "support/AppServerProcess.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"
#include "tools/appserver/Base64.h"
#include "tools/appserver/SqliteDatabase.h"

#include <QFile>
#include <QProcess>

#include <pugixml.hpp>

#include <thread>

#include <gtest/gtest.h>


namespace {

using Strings = std::vector<std::string>;
using Table = std::vector<Strings>;

// The SQL script that builds the sample budget database. The script test also serves it directly
// through --datasets.
const QString SampleScript = QStringLiteral(UPDATER_SOURCE_DIR "/samples/datasets/budget.sql");

// A file that cannot be opened fails the test, and an empty array is still returned.
QByteArray ReadAll(const QString& AFileName)
{
    QFile file(AFileName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << AFileName.toStdString();
    return file.readAll();
}

// Error replies are "error:" followed by XML, and the code attribute of the root element is read
// after those 6 characters. Any other reply gives 0, and a reply with no code attribute reads as 0
// too.
int ErrorCode(const std::string& AReply)
{
    if (AReply.rfind("error:", 0) != 0)
        return 0;
    pugi::xml_document doc;
    doc.load_string(AReply.substr(6).c_str());
    return doc.document_element().attribute("code").as_int();
}

// The rows of a query as the wire writes them: NULL empty, binary data in Base64.
Table Query(const QString& ADatabase, const std::string& ASql)
{
    // Opened read-only and apart from the server, so the expected rows do not come through the
    // code under test.
    const TSqliteConnection db = TSqliteConnection::OpenReadOnly(ADatabase);
    TSqliteStatement statement(db, ASql);
    Table rows;
    while (statement.Step()) {
        Strings row;
        for (int i = 0; i < statement.ColumnCount(); ++i) {
            if (statement.IsBlob(i)) {
                const std::string_view bytes = statement.Blob(i);
                std::string text;
                AppendBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text);
                row.push_back(text);
            } else {
                row.emplace_back(statement.Text(i));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The attributes of one fetch. DataVersion "0" starts a fetch, and the lists go out through
// EncodeList just as the client encodes them.
struct Fetch {
    std::string Provider = "payments";
    Strings ParamNames, ParamValues, Fields, IndexNames, IndexValues, HeadFields;
    std::string MaxRows = "10";
    std::string DataVersion = "0";
};

class AppServerDatasetTest : public testing::Test {
protected:
    // The database file is written before the server starts, because the server is handed it with
    // --datasets at launch. Each test also logs in, because data is served to logged-in users
    // only.
    void SetUp() override
    {
        Database = Folder.FilePath(QStringLiteral("budget.sqlite"));
        TSqliteConnection::Create(Database).Exec(ReadAll(SampleScript).toStdString());
        Server = std::make_unique<AppServerProcess>(Folder.Path(), QStringList {QStringLiteral("--datasets"), Database});
        Client = std::make_unique<AppServerClient>(Server->Port());
        Client->LoginNobody();
    }

    // Sends every attribute on each request, with empty lists included in the client's encoding.
    // Without AClient, the fixture's own logged-in client is used.
    std::string Send(const Fetch& AFetch, AppServerClient* AClient = nullptr)
    {
        return (AClient ? AClient : Client.get())->Process(MakeTask("DATASETFETCH", "fetch",
            {{"providerName", AFetch.Provider}, {"paramNames", EncodeList(AFetch.ParamNames)},
                {"paramValues", EncodeList(AFetch.ParamValues)}, {"fields", EncodeList(AFetch.Fields)},
                {"indexFieldNames", EncodeList(AFetch.IndexNames)}, {"indexFieldValues", EncodeList(AFetch.IndexValues)},
                {"headFields", EncodeList(AFetch.HeadFields)}, {"maxRows", AFetch.MaxRows},
                {"dataVersion", AFetch.DataVersion}}));
    }

    // Every chunk from the start, each continuing after the previous one's last row by the
    // values of the index fields (which must be among the fields sent).
    Table FetchAll(Fetch AFetch, int& AChunks, long long& ARecordCount, AppServerClient* AClient = nullptr)
    {
        // The record count is taken from the last chunk. The 100-chunk cap only stops a fetch that
        // never reports finishing.
        Table rows;
        AChunks = 0;
        for (;;) {
            const FetchChunk chunk = ReadFetchReply(Send(AFetch, AClient));
            ++AChunks;
            // A chunk never holds more rows than maxRows asked for.
            EXPECT_LE(chunk.RowCount, std::stoi(AFetch.MaxRows));
            ARecordCount = chunk.RecordCount;
            rows.insert(rows.end(), chunk.Rows.begin(), chunk.Rows.end());
            if (chunk.Finished || AChunks > 100)
                return rows;
            AFetch.DataVersion = chunk.DataVersion;
            AFetch.IndexValues.clear();
            // Each index value is taken from the last row at the position where its name appears
            // in Fields. With Fields empty, find returns end and the offset is 0, so the first
            // column is used. For payments that is id.
            for (const std::string& name : AFetch.IndexNames) {
                const auto at = std::find(AFetch.Fields.begin(), AFetch.Fields.end(), name);
                AFetch.IndexValues.push_back(chunk.Rows.back()[size_t(at - AFetch.Fields.begin())]);
            }
        }
    }

    TempFolder Folder;
    QString Database;
    std::unique_ptr<AppServerProcess> Server;
    std::unique_ptr<AppServerClient> Client;
};

TEST_F(AppServerDatasetTest, MetadataDescribesTheColumnsInTheClientsTypes)
{
    // The provider name is matched without regard to case.
    const std::string reply = Client->Form("get_metadata", {{"provider_name", "PAYMENTS"}});
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(reply.c_str())) << reply;
    const auto list = [&](const char* AName) {
        std::vector<std::string> fields;
        for (pugi::xml_node field : doc.document_element().child(AName).children())
            fields.push_back(std::string(field.attribute("name").value()) + ":" + field.attribute("type").value() + ":"
                + field.attribute("len").value() + ":" + field.attribute("scale").value());
        return fields;
    };
    // The header list keeps only the numeric columns: paid_on, purpose and scan are missing. The
    // parameter list leaves out only the blob column, scan.
    EXPECT_EQ(list("fields"), Strings({"id:2:0:0", "department_id:2:0:0", "paid_on:1:0:0", "amount:3:0:4", "rate:4:9:3",
                                  "purpose:0:250:0", "scan:5:0:0"}));
    EXPECT_EQ(list("header"), Strings({"id:2:0:0", "department_id:2:0:0", "amount:3:0:4", "rate:4:9:3"}));
    EXPECT_EQ(list("params"), Strings({"id:2:0:0", "department_id:2:0:0", "paid_on:1:0:0", "amount:3:0:4", "rate:4:9:3",
                                  "purpose:0:250:0"}));
    // Every child of the three lists is an element: the client walks child nodes.
    EXPECT_EQ(reply.find("> <"), std::string::npos);
}

TEST_F(AppServerDatasetTest, ChunksRebuildTheTableExactly)
{
    Fetch fetch;
    fetch.MaxRows = "4";
    fetch.IndexNames = {"id"};
    int chunks = 0;
    long long records = 0;
    // 26 rows at 4 per chunk: six full chunks hold 24, and a seventh holds the last 2.
    const Table fetched = FetchAll(fetch, chunks, records); // every field, in table order
    const Table expected = Query(Database, "SELECT * FROM payments ORDER BY id");
    ASSERT_EQ(expected.size(), 26u);
    EXPECT_EQ(fetched, expected);
    EXPECT_EQ(chunks, 7);
    EXPECT_EQ(records, 26);
    // The sample holds the values that test the encoding; they arrived intact.
    const Table hard = Query(Database, "SELECT purpose FROM payments WHERE id IN (21, 22, 23, 25) ORDER BY id");
    // These values are read directly to show that the sample really holds the separators, escapes,
    // line ends and "]]>" the encoding must carry.
    EXPECT_EQ(hard, Table({{"a;b;c"}, {"C:\\Users\\buh\\отчёт.xls"}, {"первая строка\nвторая строка\r\nтретья"},
                        {"конец ]]> данных \\; и ещё \\"}}));
    // A chunk that ends exactly at the last row still says so.
    fetch.MaxRows = "13";
    // With 13 rows per chunk, the second chunk ends on row 26 and already reports finishing, so no
    // empty third chunk is asked for.
    EXPECT_EQ(FetchAll(fetch, chunks, records), expected);
    EXPECT_EQ(chunks, 2);
}

// Each request reads through a connection of its own: clients paging at once do not mix.
TEST_F(AppServerDatasetTest, ClientsPagingAtOnceEachGetTheWholeTable)
{
    // Eight clients run at once, each with its own chunk size from 2 to 9. Every result must still
    // equal the directly read table.
    const Table expected = Query(Database, "SELECT id, purpose, amount FROM payments ORDER BY id");
    std::vector<Table> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            AppServerClient client(Server->Port());
            client.LoginNobody();
            Fetch fetch;
            fetch.Fields = {"id", "purpose", "amount"};
            fetch.IndexNames = {"id"};
            fetch.MaxRows = std::to_string(2 + i);
            int chunks = 0;
            long long records = 0;
            results[i] = FetchAll(fetch, chunks, records, &client);
        });
    }
    // All threads are joined before results are compared, because each thread writes its own entry
    // of results.
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], expected) << "client " << i;
}

TEST_F(AppServerDatasetTest, ACompressedChunkHoldsTheSameRows)
{
    // Client-side decompression is turned off so the compressed bytes can be inspected.
    Client->Http.set_decompress(false);
    // Repeating purpose makes one unchunked reply (maxRows 0) large enough to pass the size check.
    // It also shows that a field may be listed more than once.
    const TAttrs attributes = {{"providerName", "payments"}, {"maxRows", "0"},
        {"fields", "purpose;paid_on;purpose;purpose;purpose;purpose;purpose;purpose;purpose;purpose;purpose;purpose"}};
    const std::string plain = Client->Process(MakeTask("DATASETFETCH", "fetch", attributes));
    ASSERT_GT(plain.size(), 8192u);
    // The only difference from the plain request is the final argument true passed to MakeTask.
    QByteArray zipped = QByteArray::fromStdString(Client->Process(MakeTask("DATASETFETCH", "fetch", attributes, {}, true)));
    ASSERT_TRUE(IsCompressed(zipped)) << zipped.left(100).toStdString();
    DecompressIfMarked(zipped);
    EXPECT_EQ(zipped.toStdString(), plain);
    // The uncompressed reply carries all 26 rows in one chunk.
    EXPECT_EQ(ReadFetchReply(plain).RowCount, 26);
}

TEST_F(AppServerDatasetTest, ParametersFilterAsBoundValues)
{
    struct Case {
        Strings Names, Values;
        const char* Where; // the same filter written for the direct query
    };
    // Parameter names ignore case, and several parameters are ANDed. SQL-like text is matched
    // literally: the first such value selects row 24, and the second selects nothing. A currency
    // value is compared as 42. An empty value selects only row 26.
    for (const Case& c : {Case {{"department_id"}, {"3"}, "department_id = 3"},
             Case {{"DEPARTMENT_ID", "paid_on"}, {"2", "2026-12-01"}, "department_id = 2 AND paid_on = '2026-12-01'"},
             Case {{"purpose"}, {"x' OR '1'='1"}, "id = 24"}, Case {{"purpose"}, {"a;b;c"}, "id = 21"},
             Case {{"purpose"}, {"' OR 1=1 --"}, "0"}, Case {{"amount"}, {"42"}, "id = 23"},
             Case {{"purpose"}, {""}, "id = 26"}}) {
        Fetch fetch;
        fetch.ParamNames = c.Names;
        fetch.ParamValues = c.Values;
        fetch.Fields = {"id", "purpose"};
        fetch.IndexNames = {"id"};
        // Three rows per chunk makes the larger results take several chunks.
        fetch.MaxRows = "3";
        int chunks = 0;
        long long records = 0;
        const Table expected = Query(Database, std::string("SELECT id, purpose FROM payments WHERE ") + c.Where + " ORDER BY id");
        EXPECT_EQ(FetchAll(fetch, chunks, records), expected) << c.Where;
        // The record count comes from the parameter filter alone, so it equals the size of the
        // whole result.
        EXPECT_EQ(records, (long long)expected.size()) << c.Where;
    }
    // Still there: no value reached the SQL text.
    EXPECT_EQ(Query(Database, "SELECT count(*) FROM payments"), Table({{"26"}}));
}

TEST_F(AppServerDatasetTest, FieldsOrderAndPositionFollowTheRequest)
{
    Fetch fetch;
    fetch.Provider = "departments";
    // Rows come back in the order the fields are asked for, and the field names ignore case.
    fetch.Fields = {"name", "CODE"};
    fetch.IndexNames = {"code"};
    // Positioned after code "EDU", only the two later codes are left, and they fit into one chunk
    // of the default 10 rows.
    fetch.IndexValues = {"EDU"};
    const FetchChunk chunk = ReadFetchReply(Send(fetch));
    EXPECT_EQ(chunk.FieldCount, 2);
    EXPECT_EQ(chunk.RecordCount, 4); // every row the parameters select, not those after the position
    EXPECT_TRUE(chunk.Finished);
    EXPECT_EQ(chunk.Rows, Table({{"Финансовое управление", "FIN"}, {"Управление здравоохранения", "HLT"}}));
    // An order over several fields that include the key: by date, then id.
    Fetch byDate;
    byDate.Fields = {"paid_on", "id"};
    byDate.IndexNames = {"paid_on", "id"};
    byDate.MaxRows = "5";
    int chunks = 0;
    long long records = 0;
    EXPECT_EQ(FetchAll(byDate, chunks, records), Query(Database, "SELECT paid_on, id FROM payments ORDER BY paid_on, id"));
    // 26 rows at 5 per chunk: five full chunks and a sixth with one row.
    EXPECT_EQ(chunks, 6);
}

TEST_F(AppServerDatasetTest, HeaderTotalsTheSelectedRows)
{
    Fetch fetch;
    fetch.ParamNames = {"department_id"};
    fetch.ParamValues = {"3"};
    // The totals cover every row the parameters select, not just the 2 rows in this chunk. Amount
    // is compared as four-decimal text, like printf('%.4f').
    fetch.HeadFields = {"amount", "id"};
    fetch.MaxRows = "2";
    const FetchChunk chunk = ReadFetchReply(Send(fetch));
    const Table totals = Query(Database, "SELECT printf('%.4f', sum(amount)), sum(id) FROM payments WHERE department_id = 3");
    EXPECT_EQ(chunk.Header, totals.front());
    EXPECT_EQ(chunk.HeaderCount, 2);
    EXPECT_EQ(chunk.DeletedCount, 0);
    // The next test shows that this version follows the database's user_version.
    EXPECT_EQ(chunk.DataVersion, "1");
}

TEST_F(AppServerDatasetTest, ContinuingOverChangedDataIsRefused)
{
    Fetch fetch;
    fetch.IndexNames = {"id"};
    fetch.Fields = {"id"};
    fetch.MaxRows = "5";
    const FetchChunk first = ReadFetchReply(Send(fetch));
    ASSERT_EQ(first.DataVersion, "1");
    // The database is changed behind the running server: a row is deleted and user_version is
    // raised to 2.
    TSqliteConnection::Create(Database).Exec("DELETE FROM payments WHERE id = 7; PRAGMA user_version = 2;");
    fetch.IndexValues = {first.Rows.back()[0]};
    fetch.DataVersion = first.DataVersion;
    // Continuing with version "1" after the change is refused with code 6.
    EXPECT_EQ(ErrorCode(Send(fetch)), 6);
    // Started again, the fetch sees the new data and its version.
    fetch.IndexValues.clear();
    fetch.DataVersion = "0";
    const FetchChunk again = ReadFetchReply(Send(fetch));
    EXPECT_EQ(again.DataVersion, "2");
    // 25 records remain after the deletion.
    EXPECT_EQ(again.RecordCount, 25);
}

TEST_F(AppServerDatasetTest, ErrorRepliesNameWhatIsWrong)
{
    struct Case {
        const char* What;
        TAttrs Attributes;
        int Code;
    };
    const std::string p = "payments";
    // An expression for a field is refused like an unknown field. "emptyArray" names with one
    // value fail the count check. Positioning on department_id fails because that column does not
    // identify rows.
    const std::vector<Case> cases = {
        {"unknown provider", {{"providerName", "nothing"}}, 3},
        {"an internal table", {{"providerName", "sqlite_schema"}}, 3},
        {"no provider", {{"maxRows", "5"}}, 1},
        {"unknown field", {{"providerName", p}, {"fields", "id;secret"}}, 3},
        {"an expression for a field", {{"providerName", p}, {"fields", "id, (SELECT 1)"}}, 3},
        {"unknown parameter", {{"providerName", p}, {"paramNames", "nope"}, {"paramValues", "1"}}, 3},
        {"values without names", {{"providerName", p}, {"paramNames", "emptyArray"}, {"paramValues", "1"}}, 1},
        {"a list ending in an escape", {{"providerName", p}, {"fields", "id\\"}}, 1},
        {"positioned on fields that are no key",
            {{"providerName", p}, {"indexFieldNames", "department_id"}, {"indexFieldValues", "2"}}, 1},
        {"index values of another count", {{"providerName", p}, {"indexFieldNames", "id;paid_on"}, {"indexFieldValues", "1"}}, 1},
        {"a header field of text", {{"providerName", p}, {"headFields", "purpose"}}, 1},
        {"rows not a number", {{"providerName", p}, {"maxRows", "many"}}, 1},
        {"version not a number", {{"providerName", p}, {"dataVersion", "v2"}}, 1},
    };
    for (const Case& c : cases) {
        const std::string reply = Client->Process(MakeTask("DATASETFETCH", "fetch", c.Attributes));
        EXPECT_EQ(ErrorCode(reply), c.Code) << c.What << ": " << reply;
    }
    // Only the fetch action is served, and metadata needs a provider name.
    EXPECT_EQ(ErrorCode(Client->Process(MakeTask("DATASETFETCH", "count", {{"providerName", "payments"}}))), 1);
    EXPECT_EQ(ErrorCode(Client->Form("get_metadata", {{"provider_name", "nothing"}})), 3);
    EXPECT_EQ(ErrorCode(Client->Form("get_metadata")), 1);
    // Data belongs to logged-in users only.
    Client->SessionId = 0;
    EXPECT_EQ(ErrorCode(Client->Form("get_metadata", {{"provider_name", "payments"}})), 2);
    EXPECT_EQ(ErrorCode(Send(Fetch {})), 2);
    // One log line per request, the refused ones marked.
    const QStringList lines = Server->RequestLines();
    // 1 login + 13 cases + 5 further requests (count, two metadata, then metadata and fetch
    // without a session) = 19 lines. Every line but the login is marked as an error.
    ASSERT_EQ(lines.size(), 1 + int(cases.size()) + 5) << Server->Log().toStdString(); // the login first
    EXPECT_EQ(lines.filter(QStringLiteral("[error reply]")).size(), int(cases.size()) + 5);
    // The fetch lines are the 13 cases plus the fetch without a session. The count request does
    // not match "fetch".
    EXPECT_EQ(lines.filter(QStringLiteral("job_process DATASETFETCH/fetch")).size(), int(cases.size()) + 1);
    // A fetch names the provider it asked for, so the log tells which data was read.
    EXPECT_EQ(lines.filter(QStringLiteral("DATASETFETCH/fetch provider=payments ")).size(), 11);
    EXPECT_EQ(lines.filter(QStringLiteral("DATASETFETCH/fetch provider=nothing ")).size(), 1);
}

TEST(AppServerDatasetScript, AScriptIsServedAndABrokenOneStopsTheStart)
{
    TempFolder folder;
    {
        // Given a .sql script instead of a database file, the server still serves its tables. In
        // the sample, departments has 3 fields.
        AppServerProcess server(folder.Path(), {QStringLiteral("--datasets"), SampleScript});
        AppServerClient client(server.Port());
        client.LoginNobody();
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(client.Form("get_metadata", {{"provider_name", "departments"}}).c_str()));
        EXPECT_EQ(std::distance(doc.document_element().child("fields").children().begin(),
                      doc.document_element().child("fields").children().end()),
            3);
    }
    // The script fails at its INSERT into a table that does not exist.
    const QString broken = folder.Write(QStringLiteral("broken.sql"), "CREATE TABLE t (a);\nINSERT INTO nowhere VALUES (1);\n");
    // Both a broken script and a missing database file must stop the server before it serves: exit
    // code 2, with the option and the file named on stderr. Port 0 lets the system pick any free
    // port.
    for (const QString& file : {broken, folder.FilePath(QStringLiteral("missing.sqlite"))}) {
        QProcess process;
        process.start(AppServerProcess::ExecutablePath(),
            {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--root"), folder.Path(),
                QStringLiteral("--datasets"), file});
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 2);
        const QString error = QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_TRUE(error.contains(QLatin1String("--datasets")) && error.contains(file)) << error.toStdString();
    }
}

TEST(AppServerDatasetScript, WithoutDatasetsNothingIsServed)
{
    TempFolder folder;
    AppServerProcess server(folder.Path());
    AppServerClient client(server.Port());
    client.LoginNobody();
    // Without --datasets, both metadata and fetch are refused with code 4.
    EXPECT_EQ(ErrorCode(client.Form("get_metadata", {{"provider_name", "payments"}})), 4);
    EXPECT_EQ(ErrorCode(client.Process(MakeTask("DATASETFETCH", "fetch", {{"providerName", "payments"}}))), 4);
}

} // namespace
