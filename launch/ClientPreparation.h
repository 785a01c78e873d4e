#pragma once
// Settles the process-wide environment before the updater connects anywhere: the connection
// ini file, the instance prefix and registry names, the versioned registry path (carrying the
// settings of the previous client version over), the instance, the updater's parameters and
// the fixed formats. Main thread only, once per process.

#include <QString>
#include <QStringList>

#include <functional>

// Prefix joined with the value of "/REGNAME" / of "/CACHE" (nothing in the updater reads the
// cache name).
extern QString RegName;
extern QString CacheName;

// The values this module sets before the start: AppName "ClientUpdater", IniFileName
// "Qeb2Clnt.ini" and RegPath "\Software\Orvel\ClientUpdater\".
void InitClientModule();

// AClientFileName: program folder + "/" + ClientExeName. AShutdownCallback is called when the
// session ends (the updater passes none).
void PrepareClient(const QString& AClientFileName, std::function<void()> AShutdownCallback = {});

// IniFileName := the value of "/INI", or the program folder + IniFileName.
void InitIniFileName();

// True when the running executable's file name, lower-cased, is "updater.exe".
bool IsUpdaterExe();

// Registers the component classes of the plugins that "LibPath" lists (file masks, relative to
// the program folder unless absolute), or of the program folder's "*.ocx" when it lists none.
// A file that is not a plugin raises its type library error.
void RegisterTypeLibraries();

// Sets Prefix, CacheName, RegName, the versioned RegPath and LogSuffix; see PlanRegistryPaths.
void InitRegistryPaths(const QString& AClientFileName);

// The system leaves windows of unresponsive processes alone on Linux: nothing to switch off.
void DisableGhosting();

// Fixes the process's format settings: "dd/mm/yyyy" with ".", "hh:mm:ss" with ":", decimal
// separator ".", thousands separator " ".
void InitFormatSettings();

// The second text alone when the first is empty, the first alone when the second is empty,
// otherwise both joined by "_".
QString JoinWithUnderscore(const QString& AFirst, const QString& ASecond);

// Where the settings of a client version live, and which older keys may be carried over.
struct TRegistryPlan {
    QString RegPath;
    // Keys to copy from when RegPath does not exist: the first one that exists is copied.
    QStringList Candidates;
};

// ABase: "\Software\Orvel\" + AppName + "\". With a version: base + major.minor joined with
// ARegName, and the keys of minor - 1 and minor - 2 as candidates (as far as minor allows).
// Without one: base joined with ARegName, no candidates. Registry paths keep "\".
TRegistryPlan PlanRegistryPaths(const QString& ABase, bool AHasVersion, int AMajor, int AMinor,
                                const QString& ARegName);
