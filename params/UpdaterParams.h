#pragma once
// TUpdaterParams: the updater's parameter set, stored under RegPath + "Updater" in the current
// user's settings, plus the resource list, the update server's connection and whether the
// server sent a default kind, which live in memory only. One instance per process: UpdaterParams.
//
// Update kinds: 0 none selected, 1 shared folder, 2 remote connection, 3 as the server
// prescribes (default), 4 extended list of shared folders.

#include "common/MemIniFile.h"
#include "common/StringArrayPr.h"
#include "common/XMLPr.h"
#include "params/Params.h"

#include <QString>

#include <memory>

class TUpdaterParams : public TParams {
public:
    TUpdaterParams();

    // Creates the global UpdaterParams and loads it from the store.
    static void Init();
    // Frees the global UpdaterParams.
    static void Done();

    int _UpdateKind() const;
    void Set_UpdateKind(int AValue);
    int ServerUpdateKind() const;
    void SetServerUpdateKind(int AValue);
    int CheckUpdate() const;
    void SetCheckUpdate(int AValue);
    QString Path() const;
    void SetPath(const QString& AValue);
    QString ExPathes() const;
    void SetExPathes(const QString& AValue);
    // The effective kind: ServerUpdateKind when the server sent a kind and _UpdateKind is 3.
    int UpdateKind() const;

    QString ResData;
    QString ConnectionIni;
    bool isTakedServer = false;

    // The root of the parsed resource list.
    void GetResData(IXMLNode& Data) const;
    // Names of the required resources ("REQUIRED" = "1") of a parsed list.
    static TStringArray GetResNames(const IXMLNode& AData);
    // The connection ini file with the update server's settings merged over it, in memory.
    TMemIniFile CreateConnectionIniFile() const;

    // The built-in resource list (the client's file name as it is at the call).
    static QString BuiltInResData();

protected:
    void SetDefaults() override;
};

extern std::unique_ptr<TUpdaterParams> UpdaterParams;
