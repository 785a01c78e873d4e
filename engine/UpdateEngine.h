#pragma once
// The common part of the update engines: the program folder, the resource list as it was when
// the engine was made, the required resource names, and the operations every engine shares
// (masks of resources, moving a file aside, the first reachable folder of a list, handing over
// to the updater). Main thread only.

#include "common/XMLPr.h"
#include "engine/IUpdateEngine.h"

#include <QString>
#include <QStringList>

#include <memory>

class TFilesList;
class TNServer;
class TTargetPaths;

class TUpdateEngine : public IUpdateEngine {
public:
    // The program folder is that of the running executable.
    TUpdateEngine();
    // An engine for another program folder (a tool, or a test).
    explicit TUpdateEngine(const QString& AExePath);
    ~TUpdateEngine() override;

    QStringList GetResourceNames() override { return FResNames; }
    void BeginUpdate() override {}
    void EndUpdate() override {}
    QString GetEngineParams() override { return QString(); }

    // The folder of the running executable with a trailing separator.
    static QString GetExePath();
    // The PATH masks of the named resources, in document order, each once (ignoring case).
    QStringList GetResourceMasks(const QStringList& AResNames) const;
    // The same for the root of any resource list.
    static QStringList ResourceMasks(const IXMLNode& AResData, const QStringList& AResNames);
    // Moves the file to its ".~del" name and records that in the current transaction. Three
    // attempts, 500, 1000 and 1500 ms apart; then ENError "Не удалось обновить файл: <file>".
    static void RenameToDeleted(const QString& AFileName);
    // Logs AMessage and raises it as the engines' own failure (ENError, code -1).
    [[noreturn]] static void RaiseLogged(const QString& AMessage);
    // The first entry of the list that names an existing folder, as written (trimmed); empty,
    // or ENError when ARaiseException, when none does.
    static QString LookupPath(const QString& Pathes, bool RaiseException);
    // Starts "updater.exe" of the program folder with this process's switches, "/ROOTPROCESS:"
    // and its number, "/UPDATEMODE" unless interactive, and AEngineParams. The process number
    // of the updater, or -1 when it could not be started.
    static qint64 StartUpdater(bool AInteractive, const QString& AEngineParams);
    // The argument vector StartUpdater hands over.
    static QStringList UpdaterArguments(const QStringList& ASwitches, qint64 AProcessId, bool AInteractive,
                                        const QString& AEngineParams);

    // Asks the application server (GlobalServer) for the update parameters and the resource
    // list and stores them in UpdaterParams (UpdateParamsFromServer.cpp).
    static void LoadParamsFromServer();
    // When the parameters name a separate update server: a new connection to it, logged in
    // anonymously, in Server, and true. False, Server untouched, when none is named. A failure
    // leaves Server empty and propagates.
    static bool GetUpdateServerConnection(std::unique_ptr<TNServer>& Server);

    const QString& ExePath() const { return FExePath; }

protected:
    // The program folder without its trailing separator.
    QString ExeFolder() const;
    // The program folder's path of a file-list key, decided by TTargetPaths for every engine:
    // each part spelt as the entry already there that equals it ignoring case, never through a
    // symbolic link (ENError naming AName, or the key when AName is empty). The folder's
    // listings are kept until ForgetProgramFiles.
    QString ProgramFile(const QString& AKey, const QString& AName = QString());
    // Starts over with what is on disk now (at the start of each comparison).
    void ForgetProgramFiles();
    // ENError (logged) when the list holds two keys that differ only in case: which file a key
    // would mean is anybody's guess, so nothing is touched.
    static void RaiseOnCaseTwins(const TFilesList& AList, const QString& AFolder);
    // True (and logged) for the key of the client's own program at the folder's root: whatever
    // the share lacks or the server says, it is never deleted, or no client could be started
    // after the update.
    static bool KeepsClientProgram(const QString& AKey);
    // EAbort once a termination request came (the session ends, the system shuts down): both
    // engines stop between files and chunks and while they wait, and the transaction then puts
    // the folder back before the process ends.
    static void StopWhenTerminating();
    // Begins the program folder's update transaction, its journal kept there. Whatever an
    // interrupted run left in the folder is settled first; ENError when it cannot be, and then
    // nothing of the folder is touched.
    void BeginTransaction() const;

    QString FExePath;
    IXMLNode FResData;
    QStringList FResNames;

private:
    std::unique_ptr<TTargetPaths> FTargets;
};
