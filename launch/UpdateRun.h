#pragma once
// One update run: wait for the client that handed over, choose the engine by the effective
// update kind, update the required resources (never the updater itself), report the outcome,
// and in silent mode ("/UPDATEMODE") start the client again, even after a failure.
// Main thread only; long waits keep the windows alive.

#include "engine/IUpdateEngine.h"

#include <QString>

#include <functional>

// Makes the engine of a run: the share engine for a non-empty share path (AExShare for the
// extended list), the server engine otherwise.
using TUpdateEngineFactory = std::function<TUpdateEnginePtr(const QString& ASharePath, bool AExShare)>;
TUpdateEnginePtr CreateUpdateEngine(const QString& ASharePath, bool AExShare);

// The share path of a run: "Path" for kind 1; for kind 4 the value of "/UPDATESHAREPATH", or
// when it is empty and the run is interactive the first reachable entry of "ExPathes" (ALookup);
// empty otherwise, which means the update from the server.
QString ChooseSharePath(int AKind, bool AUpdateMode, const QString& APath, const QString& AExPathes,
                        const QString& AUpdateSharePath, const std::function<QString(const QString&)>& ALookup);

// Raises only without "/UPDATEMODE", after showing the error. When the session ends while the
// run waits for the client, the run stops without a report and without starting the client.
void RunUpdate(bool AInteractive, const TUpdateEngineFactory& AFactory = CreateUpdateEngine);

// Returns when the process named by "/ROOTPROCESS" has ended or there is none; raises
// "Не дождались завершения родительского процесса" when it is still there after about 100
// waits of a second each.
void WaitRootProcess();

// Starts the program folder's client with the switches minus "/UPDATEMODE" plus
// "/AFTERUPDATE", after waiting up to ten seconds for a running instance to end. Never
// through a shell.
void RestartClient();

// The switches the client is restarted with: the switch list (after RestartClient took the
// bare "/UPDATEMODE" out of it) and "/AFTERUPDATE".
QStringList RestartArguments();

// Shortens the waits of WaitRootProcess and RestartClient (one second each) for tests; 0 puts
// the real length back.
void SetWaitStepMsForTesting(int AMs);
// Starts the client from AFolder instead of the program folder; empty puts it back.
void SetClientFolderForTesting(const QString& AFolder);
