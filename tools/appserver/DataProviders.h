#pragma once
// The data providers the server publishes with "--datasets": the tables of an SQLite
// database, read through a read-only connection of each request's own, so requests never
// wait for one another and nothing a request does can change the database.
//
// The file is a database, or (named "*.sql") a script the server runs once at start into a
// fresh database of its own in a temporary folder, removed when the server ends.
//
// The data version is the database's "user_version": whoever changes the data raises it. A
// fetch that continues after a row ("indexFieldValues") with a version other than the current
// one fails with "data changed", since its earlier chunks came from other data; a fetch from
// the start takes whatever version it finds.

#include <QString>

#include <memory>
#include <string>

#include "tools/appserver/ProviderSchema.h"

class QTemporaryDir;
struct TFetchRequest;

class TDataProviders {
public:
    // Raises EConvertError naming the file when it cannot be read or holds no database.
    explicit TDataProviders(const QString& AFileName);
    ~TDataProviders();

    const TProviderSchema& Schema() const { return FSchema; }

    // The provider's description; raises EServerFault (not found) for an unknown provider.
    std::string Metadata(const std::string& AProvider) const;

    // Appends the reply of one fetch chunk; raises EServerFault.
    void Fetch(const TFetchRequest& ARequest, std::string& AOut) const;

private:
    std::unique_ptr<QTemporaryDir> FBuiltFolder;
    QString FDatabaseFile;
    TProviderSchema FSchema;
};
