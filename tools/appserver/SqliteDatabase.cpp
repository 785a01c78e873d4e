/*
 * Wraps the SQLite C API. OpenWith opens a connection with the given flags and turns a failure
 * into ESqliteError. TSqliteConnection owns the handle and closes it when destroyed.
 * TSqliteStatement prepares one statement, binds text, steps through rows and reads columns. A
 * statement keeps a reference to its connection, so the connection must outlive every statement
 * made on it.
 */
#include "tools/appserver/SqliteDatabase.h"

#include <sqlite3.h>

namespace {

sqlite3* OpenWith(const QString& AFileName, int AFlags)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(AFileName.toUtf8().constData(), &db, AFlags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite may hand back a handle even when opening fails. Its message is preferred, then
        // the generic text for the code, and the handle is closed either way; closing null does
        // nothing.
        const QString reason = QString::fromUtf8(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        throw ESqliteError(QStringLiteral("Cannot open the database \"%1\": %2").arg(AFileName, reason));
    }
    // A busy writer elsewhere delays a read a little instead of failing it at once.
    sqlite3_busy_timeout(db, 2000);
    return db;
}

} // namespace

TSqliteConnection TSqliteConnection::OpenReadOnly(const QString& AFileName)
{
    // No URI: a file name is a file name, whatever characters it holds.
    return TSqliteConnection(OpenWith(AFileName, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));
}

TSqliteConnection TSqliteConnection::Create(const QString& AFileName)
{
    // Read-write, creating the file if missing. With NOMUTEX, SQLite does no per-connection
    // locking, so one connection must not be used by two threads at once.
    return TSqliteConnection(OpenWith(AFileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
}

TSqliteConnection::TSqliteConnection(TSqliteConnection&& AOther) noexcept
    : FDb(AOther.FDb)
{
    // The moved-from object holds null, so its destructor's close does nothing.
    AOther.FDb = nullptr;
}

TSqliteConnection::~TSqliteConnection()
{
    sqlite3_close(FDb);
}

QString TSqliteConnection::LastError() const
{
    return QString::fromUtf8(sqlite3_errmsg(FDb));
}

void TSqliteConnection::Exec(const std::string& ASql)
{
    char* message = nullptr;
    if (sqlite3_exec(FDb, ASql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The message from sqlite3_exec is allocated by SQLite and must be freed with
        // sqlite3_free; without one, the connection's last error is used.
        const QString reason = QString::fromUtf8(message != nullptr ? message : sqlite3_errmsg(FDb));
        sqlite3_free(message);
        throw ESqliteError(reason);
    }
}

TSqliteStatement::TSqliteStatement(const TSqliteConnection& AConnection, const std::string& ASql)
    : FConnection(AConnection)
{
    // The SQL is passed with its byte length and no tail pointer, so only its first statement is
    // compiled.
    if (sqlite3_prepare_v2(AConnection.Handle(), ASql.data(), int(ASql.size()), &FStatement, nullptr) != SQLITE_OK)
        throw ESqliteError(AConnection.LastError());
}

TSqliteStatement::~TSqliteStatement()
{
    sqlite3_finalize(FStatement);
}

void TSqliteStatement::BindText(int AIndex, std::string_view AText)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so AText need not outlive the call.
    if (sqlite3_bind_text64(FStatement, AIndex, AText.data(), AText.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        throw ESqliteError(FConnection.LastError());
}

bool TSqliteStatement::Step()
{
    const int rc = sqlite3_step(FStatement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any code other than ROW or DONE raises, using the connection's last error.
    throw ESqliteError(FConnection.LastError());
}

int TSqliteStatement::ColumnCount() const
{
    return sqlite3_column_count(FStatement);
}

bool TSqliteStatement::IsNull(int AColumn) const
{
    return sqlite3_column_type(FStatement, AColumn) == SQLITE_NULL;
}

bool TSqliteStatement::IsBlob(int AColumn) const
{
    return sqlite3_column_type(FStatement, AColumn) == SQLITE_BLOB;
}

qint64 TSqliteStatement::Int(int AColumn) const
{
    return sqlite3_column_int64(FStatement, AColumn);
}

std::string_view TSqliteStatement::Text(int AColumn) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, AColumn));
    // The text is fetched before its byte count, so the count is of the text form; a NULL column
    // gives an empty view.
    return text == nullptr ? std::string_view() : std::string_view(text, size_t(sqlite3_column_bytes(FStatement, AColumn)));
}

std::string_view TSqliteStatement::Blob(int AColumn) const
{
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(FStatement, AColumn));
    // A zero-length blob comes back as a null pointer and yields an empty view.
    return bytes == nullptr ? std::string_view() : std::string_view(bytes, size_t(sqlite3_column_bytes(FStatement, AColumn)));
}
