// Metadata and dataset fetch end to end: the connection object against the reference server's
// data providers (the sample database) over loopback.

#include "ServerJobFixture.h"

#include "common/ENError.h"

#include "support/QtPrinters.h"
#include "support/RaisedError.h"

#include <pugixml.hpp>

namespace {

// SQL script handed to the reference server with --datasets in SetUp.
const QString SampleScript = QStringLiteral(UPDATER_SOURCE_DIR "/samples/datasets/budget.sql");

// The transport as a peer that answers metadata in the variant form: the reference server's XML
// rewritten into the arrays (types, names, lengths, scales) of each group, read here with the
// parser alone.
class VariantMetadataConnection : public INServerConnection {
public:
    // Wraps a real transport; every call except GetMetadata is forwarded unchanged.
    explicit VariantMetadataConnection(INServerConnectionPtr AInner) : FInner(std::move(AInner)) {}

    QString GetConnectionMode() override { return FInner->GetConnectionMode(); }
    void Connect(const QString& AUserName, bool ACertLogin) override { FInner->Connect(AUserName, ACertLogin); }
    void Disconnect() override { FInner->Disconnect(); }
    void SetSessionID(qint64 ASessionID) override { FInner->SetSessionID(ASessionID); }
    void PrepareLogout() override { FInner->PrepareLogout(); }
    void ProcessJob(const QString& ATask, bool ACompress, QString& Data) override { FInner->ProcessJob(ATask, ACompress, Data); }
    int StartJob(const QString& ATask) override { return FInner->StartJob(ATask); }
    bool CancelJob(int AJob_ID) override { return FInner->CancelJob(AJob_ID); }
    void GetJobStatus(int AJob_ID, QVariant& Data) override { FInner->GetJobStatus(AJob_ID, Data); }
    void FetchJob(int AJob_ID, QString& Data) override { FInner->FetchJob(AJob_ID, Data); }
    // Gets the XML form from the inner transport, parses it with pugixml and rebuilds it as three
    // groups of four parallel lists, in the order fields, header, params. Missing attributes read
    // as 0 or empty text. If parsing fails, the test is marked failed and every group comes out
    // empty.
    void GetMetadata(const QString& AProviderName, QVariant& Data) override
    {
        QVariant xml;
        FInner->GetMetadata(AProviderName, xml);
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(xml.toString().toStdString().c_str()));
        QVariantList groups;
        for (const char* name : {"fields", "header", "params"}) {
            QVariantList types, names, lengths, scales;
            for (const pugi::xml_node field : doc.document_element().child(name).children()) {
                types << field.attribute("type").as_int();
                names << QString::fromUtf8(field.attribute("name").value());
                lengths << field.attribute("len").as_int();
                scales << field.attribute("scale").as_int();
            }
            // Wrapping in QVariant appends the four lists as one element; appending a bare
            // QVariantList with << would splice its items in instead.
            groups << QVariant(QVariantList {types, names, lengths, scales});
        }
        Data = groups;
    }

private:
    INServerConnectionPtr FInner;
};

class DatasetServerTest : public ServerJobFixture {
protected:
    void SetUp() override { StartAppServer(QString(), {QStringLiteral("--datasets"), SampleScript}); }

    struct Chunk {
        TNStringMatrix Rows;
        TNStringArray Header;
        TNStringArray Deleted;
        bool Finished = false;
        int RecordCount = 0;
    };

    // Every chunk comes from the "payments" provider indexed by "id". ADataVersion is passed
    // through to Fetch, which reads and updates it.
    Chunk FetchChunk(const QVariant& AParamNames, const QVariant& AParamValues, const QVariant& AFields,
        const QVariant& AIndexValues, int AMaxRows, const QVariant& AHeadFields, TCurrency& ADataVersion)
    {
        Chunk chunk;
        chunk.Rows = Connection.Fetch(QStringLiteral("payments"), AParamNames, AParamValues, AFields,
            QVariantList {QStringLiteral("id")}, AIndexValues, AMaxRows, AHeadFields, chunk.Header, chunk.Finished,
            ADataVersion, chunk.RecordCount, chunk.Deleted);
        return chunk;
    }
};

TEST_F(DatasetServerTest, MetadataAsXmlAndAsVariantGivesEqualRecords)
{
    TNServerMetadata fromXml;
    // "Payments" here and "payments" below both reach the same provider.
    Connection.GetMetadata(QStringLiteral("Payments"), fromXml);

    TNServer variantConnection;
    // The second TNServer shares the fixture's Transport through the wrapper, so both records come
    // from the same server.
    variantConnection.Init(std::make_shared<VariantMetadataConnection>(Transport));
    TNServerMetadata fromVariant;
    variantConnection.GetMetadata(QStringLiteral("payments"), fromVariant);

    EXPECT_EQ(fromXml, fromVariant);
    const TNServerFieldDefs expected {{QStringLiteral("id"), dtLong, 0, 0},
        {QStringLiteral("department_id"), dtLong, 0, 0}, {QStringLiteral("paid_on"), dtDateTime, 0, 0},
        {QStringLiteral("amount"), dtCurrency, 0, 4}, {QStringLiteral("rate"), dtBCD, 9, 3},
        {QStringLiteral("purpose"), dtString, 250, 0}, {QStringLiteral("scan"), dtBinary, 0, 0}};
    EXPECT_EQ(fromXml.Fields, expected);
    EXPECT_EQ(fromXml.Header.size(), 4u);  // the columns a fetch can total
    EXPECT_EQ(fromXml.Params.size(), 6u);  // every column but the binary one
}

TEST_F(DatasetServerTest, AnUnknownProviderComesOutAsTheServersError)
{
    TNServerMetadata metadata;
    // A stale entry placed before the failing call, to show that GetMetadata clears the record
    // even when the server refuses.
    metadata.Fields.push_back({QStringLiteral("stale")});
    try {
        Connection.GetMetadata(QStringLiteral("salaries"), metadata);
        FAIL() << "no error";
    } catch (const ENError& E) {
        // The server's error code 3 reaches the caller as the ENError code, with a message naming
        // the provider.
        EXPECT_EQ(E.Code(), 3);
        EXPECT_TRUE(E.Msg().contains(u"salaries")) << E.Msg().toStdString();
    }
    EXPECT_TRUE(metadata.Fields.empty());

    TCurrency version;
    TNStringArray header, deleted;
    bool finished = false;
    int count = 0;
    try {
        Connection.Fetch(QStringLiteral("salaries"), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), 10,
            QVariant(), header, finished, version, count, deleted);
        FAIL() << "no error";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Code(), 3);
    }
}

TEST_F(DatasetServerTest, AFetchOfSeveralChunksRebuildsTheTableExactly)
{
    const QVariantList fields {QStringLiteral("id"), QStringLiteral("purpose"), QStringLiteral("amount")};
    TCurrency version;
    // Field-major like each chunk: one list per requested field, and each chunk's lists are
    // appended to them.
    TNStringMatrix table(fields.size());
    QVariant after; // nothing: from the start
    int chunks = 0;
    for (bool finished = false; !finished; ++chunks) {
        // Stops the loop if the server never reports finished.
        ASSERT_LT(chunks, 20);
        // At most 4 rows per chunk: 26 records take 6 full chunks plus one of 2, which is the 7
        // counted below.
        const Chunk chunk = FetchChunk(QVariant(), QVariant(), fields, after, 4, QVariant(), version);
        // RecordCount is the size of the whole selection in every chunk, not of the chunk.
        EXPECT_EQ(chunk.RecordCount, 26);
        ASSERT_EQ(chunk.Rows.size(), fields.size());
        for (int field = 0; field < fields.size(); ++field)
            table[field] += chunk.Rows[field];
        finished = chunk.Finished;
        // The next chunk starts after this one's last row, by its index value.
        after = QVariantList {chunk.Rows[0].last()};
        // The data version must stay the same across all chunks of one fetch.
        EXPECT_EQ(version, TCurrency::FromUnits(1));
    }
    EXPECT_EQ(chunks, 7);
    ASSERT_EQ(table[0].size(), 26);
    // Ids 1 to 20 carry contract numbers 101 to 120.
    for (int i = 1; i <= 20; ++i) {
        EXPECT_EQ(table[0][i - 1], QString::number(i));
        EXPECT_EQ(table[1][i - 1], QStringLiteral("Оплата по договору № %1").arg(100 + i));
    }
    // The last six purposes hold separators, backslashes, mixed line breaks, quotes, a CDATA end
    // marker and an empty value. Each must come back unchanged through the encoding and the CDATA
    // transport.
    const QStringList special {QStringLiteral("a;b;c"), QStringLiteral("C:\\Users\\buh\\отчёт.xls"),
        QStringLiteral("первая строка\nвторая строка\r\nтретья"), QStringLiteral("x' OR '1'='1"),
        QStringLiteral("конец ]]> данных \\; и ещё \\"), QString()};
    EXPECT_EQ(table[1].mid(20), special);
    // Amounts come back as currency text without trailing zeros.
    EXPECT_EQ(table[2][20], "0.01");
    EXPECT_EQ(table[2][21], "99999.99");
}

TEST_F(DatasetServerTest, ParametersSelectRowsAndTheHeaderTotalsThem)
{
    TCurrency version;
    // Selects department 3 and totals department_id in the header: 7 rows × 3 = 21.
    const Chunk chunk = FetchChunk(QVariantList {QStringLiteral("department_id")}, QVariantList {3},
        QVariantList {QStringLiteral("id")}, QVariant(), 100, QVariantList {QStringLiteral("department_id")}, version);
    EXPECT_TRUE(chunk.Finished);
    EXPECT_EQ(chunk.RecordCount, 7);
    EXPECT_EQ(chunk.Rows, TNStringMatrix({{"2", "6", "10", "14", "18", "23", "24"}}));
    EXPECT_EQ(chunk.Header, TNStringArray({"21"}));
    EXPECT_TRUE(chunk.Deleted.isEmpty());

    // A value that would change the query if it were written into it is only a value.
    const Chunk none = FetchChunk(QVariantList {QStringLiteral("purpose")}, QVariantList {QStringLiteral("x' OR '1'='1")},
        QVariantList {QStringLiteral("id")}, QVariant(), 100, QVariant(), version);
    // Only id 24 has this exact text as its purpose.
    EXPECT_EQ(none.Rows, TNStringMatrix({{"24"}}));
}

} // namespace
