/*
 * Opens the published SQLite data, first building it from a ".sql" script when one is given. It
 * reads the provider schema once at construction and then answers metadata and fetch-chunk
 * requests. After construction only FDatabaseFile and FSchema are read. Each Fetch opens its own
 * read-only connection, runs the SQL planned by PlanFetch and fills a TFetchReply, which
 * AppendFetchReply turns into text. SQLite failures become EConvertError at start and a
 * DatabaseFailed EServerFault during a fetch.
 */
#include "tools/appserver/DataProviders.h"

#include "tools/appserver/Base64.h"
#include "tools/appserver/FetchQuery.h"
#include "tools/appserver/FetchReply.h"
#include "tools/appserver/FetchRequest.h"
#include "tools/appserver/ProviderMetadata.h"
#include "tools/appserver/ServerFault.h"
#include "tools/appserver/SqliteDatabase.h"

#include "platform/Exceptions.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// Runs the whole script in one Exec into "datasets.sqlite" inside the folder. The connection
// closes at the end of the try block, before the file name is returned.
QString BuildFromScript(const QString& AScript, const QTemporaryDir& AFolder)
{
    QFile file(AScript);
    if (!file.open(QIODevice::ReadOnly))
        throw EConvertError(QStringLiteral("--datasets: cannot read \"%1\": %2").arg(AScript, file.errorString()));
    const QString database = AFolder.filePath(QStringLiteral("datasets.sqlite"));
    try {
        TSqliteConnection connection = TSqliteConnection::Create(database);
        connection.Exec(file.readAll().toStdString());
    } catch (const ESqliteError& e) {
        throw EConvertError(QStringLiteral("--datasets: the script \"%1\" failed: %2").arg(AScript, e.Message()));
    }
    return database;
}

void BindAll(TSqliteStatement& AStatement, const std::vector<std::string>& AValues)
{
    for (size_t i = 0; i < AValues.size(); ++i)
        AStatement.BindText(int(i + 1), AValues[i]);
}

// Whole numbers and fractions in SQLite's text form, text as stored, binary data in Base64;
// NULL is the empty text.
std::string ValueText(const TSqliteStatement& AStatement, int AColumn)
{
    // Blobs are checked first, because their raw bytes are turned into Base64 rather than returned
    // as text.
    if (AStatement.IsBlob(AColumn)) {
        const std::string_view bytes = AStatement.Blob(AColumn);
        std::string text;
        AppendBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text);
        return text;
    }
    return std::string(AStatement.Text(AColumn));
}

} // namespace

TDataProviders::TDataProviders(const QString& AFileName)
{
    // The comparison ignores case, so "DATA.SQL" is built from a script as well.
    if (AFileName.endsWith(QLatin1String(".sql"), Qt::CaseInsensitive)) {
        // The folder is held as a member so the built database lives as long as this object.
        FBuiltFolder = std::make_unique<QTemporaryDir>();
        if (!FBuiltFolder->isValid())
            throw EConvertError(QStringLiteral("--datasets: cannot make a temporary folder: %1").arg(FBuiltFolder->errorString()));
        FDatabaseFile = BuildFromScript(AFileName, *FBuiltFolder);
    } else {
        if (!QFile::exists(AFileName))
            throw EConvertError(QStringLiteral("--datasets: \"%1\" does not exist").arg(AFileName));
        FDatabaseFile = AFileName;
    }
    try {
        // Reading the schema is also the test that the file really is a database. Failures name
        // the file that was given, whether it was a script or a database.
        const TSqliteConnection connection = TSqliteConnection::OpenReadOnly(FDatabaseFile);
        FSchema = TProviderSchema::Read(connection);
    } catch (const ESqliteError& e) {
        throw EConvertError(QStringLiteral("--datasets: \"%1\": %2").arg(AFileName, e.Message()));
    }
}

TDataProviders::~TDataProviders() = default;

std::string TDataProviders::Metadata(const std::string& AProvider) const
{
    const TProvider* provider = FSchema.Find(AProvider);
    if (provider == nullptr)
        throw EServerFault(ServerCode::NotFound,
            QStringLiteral("Поставщик данных \"%1\" не найден").arg(QString::fromStdString(AProvider)));
    return ProviderMetadataMarkup(*provider);
}

void TDataProviders::Fetch(const TFetchRequest& ARequest, std::string& AOut) const
{
    // The query is planned before any connection is opened.
    const TFetchQuery query = PlanFetch(FSchema, ARequest);
    const QString name = QString::fromStdString(query.Provider->Name);
    TFetchReply reply;
    try {
        TSqliteConnection connection = TSqliteConnection::OpenReadOnly(FDatabaseFile);
        // One read transaction: the version, the counts and the rows all see the same data.
        connection.Exec("BEGIN");
        {
            TSqliteStatement version(connection, "PRAGMA user_version");
            version.Step();
            reply.DataVersion = version.Int(0);
        }
        // The version check applies only to a continuation (index values given) whose client
        // reports a nonzero version. The client's number must equal the stored version times
        // 10000: with user_version 3, only 30000 is accepted.
        if (!ARequest.IndexValues.empty() && ARequest.DataVersion != 0 && ARequest.DataVersion != reply.DataVersion * 10000)
            throw EServerFault(ServerCode::DataChanged,
                QStringLiteral("Данные поставщика \"%1\" изменились (версия %2): начните выборку заново")
                    .arg(name)
                    .arg(reply.DataVersion));
        {
            // The count binds only the filter values, while the rows below bind query.Bindings, so
            // the total is over the whole filtered data and not just this chunk.
            TSqliteStatement count(connection, query.CountSql);
            BindAll(count, query.FilterValues);
            count.Step();
            reply.RecordCount = count.Int(0);
        }
        // The header, when planned, comes from the first result row only, one text per column.
        if (!query.HeadSql.empty()) {
            TSqliteStatement head(connection, query.HeadSql);
            BindAll(head, query.FilterValues);
            head.Step();
            for (int i = 0; i < head.ColumnCount(); ++i)
                reply.Header.push_back(ValueText(head, i));
        }
        TSqliteStatement rows(connection, query.RowsSql);
        BindAll(rows, query.Bindings);
        // Only the planned fields are read from each row, whatever else the statement returns.
        reply.FieldCount = int(query.Fields.size());
        reply.Finished = true;
        // The loop steps one row past the chunk to learn whether more rows remain. With ChunkRows
        // 100, a 101st row sets Finished to false and is not added. When exactly 100 rows exist,
        // the 101st Step fails and Finished stays true.
        while (rows.Step()) {
            if (reply.RowCount == query.ChunkRows) {
                reply.Finished = false;
                break;
            }
            for (int i = 0; i < reply.FieldCount; ++i)
                reply.Rows.push_back(ValueText(rows, i));
            ++reply.RowCount;
        }
    } catch (const ESqliteError& e) {
        // Only SQLite errors are caught here, so the DataChanged fault above passes through
        // unchanged.
        throw EServerFault(ServerCode::DatabaseFailed,
            QStringLiteral("Ошибка базы данных при выборке из поставщика \"%1\": %2").arg(name, e.Message()));
    }
    // Nothing is appended until the whole chunk has been read, so AOut is untouched when a fault
    // is raised.
    AppendFetchReply(reply, AOut);
}
