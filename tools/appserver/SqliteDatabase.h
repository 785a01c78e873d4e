#pragma once
// A thin owner of an SQLite connection and its prepared statements. The data providers read
// through connections opened read-only; only a database built from a script at start is
// written, before any request is served.

#include "platform/Exceptions.h"

#include <QString>

#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

UPDATER_DECLARE_EXCEPTION(ESqliteError, Exception)

class TSqliteConnection {
public:
    // Raises ESqliteError naming the file when it cannot be opened.
    static TSqliteConnection OpenReadOnly(const QString& AFileName);
    // Creates the file (or opens it for writing).
    static TSqliteConnection Create(const QString& AFileName);

    TSqliteConnection(TSqliteConnection&& AOther) noexcept;
    TSqliteConnection& operator=(TSqliteConnection&&) = delete;
    TSqliteConnection(const TSqliteConnection&) = delete;
    ~TSqliteConnection();

    // Runs every statement of ASql; raises ESqliteError with SQLite's reason.
    void Exec(const std::string& ASql);
    sqlite3* Handle() const { return FDb; }
    QString LastError() const;

private:
    explicit TSqliteConnection(sqlite3* ADb) : FDb(ADb) {}
    sqlite3* FDb;
};

class TSqliteStatement {
public:
    // Raises ESqliteError when the statement does not compile.
    TSqliteStatement(const TSqliteConnection& AConnection, const std::string& ASql);
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;
    ~TSqliteStatement();

    // Parameters count from 1, as SQLite counts them. The text is copied.
    void BindText(int AIndex, std::string_view AText);
    // The next row; false at the end. Raises ESqliteError on failure.
    bool Step();

    int ColumnCount() const;
    bool IsNull(int AColumn) const;
    bool IsBlob(int AColumn) const;
    qint64 Int(int AColumn) const;
    // The value as text (numbers in SQLite's own text form); valid until the next Step.
    std::string_view Text(int AColumn) const;
    std::string_view Blob(int AColumn) const;

private:
    const TSqliteConnection& FConnection;
    sqlite3_stmt* FStatement = nullptr;
};
