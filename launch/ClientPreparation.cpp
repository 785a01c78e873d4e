/*
 * Settles the client's process-wide values in a fixed order. The ini path comes first, because
 * type library registration reads LibPath from that file. Next come the registry names and the
 * versioned registry path, which follow from the client executable's file version, and the
 * settings of an older version are copied into that path when it has none. The instance, the
 * updater parameters and the formats follow. PlanRegistryPaths only computes paths;
 * CarryOverSettings does its whole check and copy inside one store update.
 */
#include "launch/ClientPreparation.h"

#include "common/AppGlobals.h"
#include "common/ClientIniParams.h"
#include "common/FileUtils.h"
#include "common/FileVersionInfo.h"
#include "common/FormatSettings.h"
#include "common/PathList.h"
#include "common/QvComObj.h"
#include "launch/Instance.h"
#include "launch/Switches.h"
#include "params/UpdaterParams.h"
#include "platform/CurrentProcess.h"
#include "platform/FileHelpers.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFileInfo>

QString RegName;
QString CacheName;

namespace {

// Copies AFrom with its values and every key below it to ATo.
void CopyKey(TSettingsTree& ATree, const QString& AFrom, const QString& ATo)
{
    // The target key is created first, so a source with no values and no subkeys still yields an
    // existing key; each value name comes from the same source key, so FindValue finds it.
    ATree.CreateKey(ATo);
    for (const QString& name : ATree.ValueNames(AFrom))
        ATree.SetValue(ATo, *ATree.FindValue(AFrom, name));
    for (const QString& sub : ATree.SubKeys(AFrom))
        CopyKey(ATree, AFrom + QLatin1Char('\\') + sub, ATo + QLatin1Char('\\') + sub);
}

// Carries the settings of an older client version over to ARegPath when it has none yet. The
// whole check and copy is one change of the store, so a failure leaves the store as it was.
void CarryOverSettings(const TRegistryPlan& APlan)
{
    if (APlan.Candidates.isEmpty())
        return;
    TSettingsStore store(TSettingsStore::HiveFileName(TSettingsHive::shCurrentUser));
    // The lambda returns true only after it has copied a key, and false when the target already
    // exists or no candidate does.
    store.Update([&](TSettingsTree& ATree) {
        QString target = TSettingsTree::NormalizePath(APlan.RegPath);
        if (ATree.KeyExists(target))
            return false;
        // Candidates keep the plan's order, minor - 1 before minor - 2, so the nearest older
        // version that exists is the one copied.
        for (const QString& candidate : APlan.Candidates) {
            QString source = TSettingsTree::NormalizePath(candidate);
            if (ATree.KeyExists(source)) {
                CopyKey(ATree, source, target);
                return true;
            }
        }
        return false;
    });
}

// "a\\" joined with "b": single backslashes between non-empty parts, one at the end.
QString JoinKeyPath(const QString& ABase, const QString& AName)
{
    QStringList parts;
    // Empty segments from doubled or edge backslashes are dropped; for example, base "\A\B\" with
    // name "X" splits into A, B, X and gives "\A\B\X\".
    for (const QString& part : (ABase + QLatin1Char('\\') + AName).split(QLatin1Char('\\'))) {
        if (!part.isEmpty())
            parts.append(part);
    }
    QString path = QLatin1Char('\\') + parts.join(QLatin1Char('\\'));
    // With no parts at all the path is "\" and is returned as it is; otherwise the trailing
    // backslash is added here, since join puts none at the end.
    return path.endsWith(QLatin1Char('\\')) ? path : path + QLatin1Char('\\');
}

} // namespace

QString JoinWithUnderscore(const QString& AFirst, const QString& ASecond)
{
    if (AFirst.isEmpty())
        return ASecond;
    if (ASecond.isEmpty())
        return AFirst;
    return AFirst + QLatin1Char('_') + ASecond;
}

TRegistryPlan PlanRegistryPaths(const QString& ABase, bool AHasVersion, int AMajor, int AMinor,
                                const QString& ARegName)
{
    TRegistryPlan plan;
    if (!AHasVersion) {
        plan.RegPath = JoinKeyPath(ABase, ARegName);
        return plan;
    }
    // Unlike the versionless path, the base is used as given; for example, base "\S\App\" with
    // version 5.2 and RegName "P_R" gives "\S\App\5.2_P_R\", and with an empty RegName it gives
    // "\S\App\5.2\".
    auto versioned = [&](int AMinorVersion) {
        return JoinWithUnderscore(ABase + QString::number(AMajor) + QLatin1Char('.') + QString::number(AMinorVersion),
                                  ARegName)
            + QLatin1Char('\\');
    };
    plan.RegPath = versioned(AMinor);
    // Minor 0 gives no candidates, and minor 1 gives only the minor-0 key.
    if (AMinor > 0)
        plan.Candidates.append(versioned(AMinor - 1));
    if (AMinor > 1)
        plan.Candidates.append(versioned(AMinor - 2));
    return plan;
}

void InitIniFileName()
{
    IniFileName = GetSwitchValue(QStringLiteral("/INI"), WithTrailingBackslash(ProgramFolder()) + IniFileName);
}

bool IsUpdaterExe()
{
    return QFileInfo(ExecutablePath()).fileName().toLower() == QLatin1String("updater.exe");
}

void RegisterTypeLibraries()
{
    QStringList entries;
    // LibPath is read only when the ini file exists; removeAll then drops the empty entries the
    // split may yield.
    if (FileExists(IniFileName))
        entries = SplitPathList(GetClientIniParam(QStringLiteral("LibPath")).trimmed());
    entries.removeAll(QString());
    const QString programFolder = ProgramFolder();
    if (entries.isEmpty()) {
        RegisterLibrariesInFolder(programFolder, QStringLiteral("*.ocx"));
        return;
    }
    // Masks are taken relative to the program folder; the current folder is left alone, so
    // nothing else in the process sees it change.
    for (const QString& entry : entries) {
        QString mask = entry.trimmed();
        if (mask.isEmpty())
            continue;
        QString path = QDir::isAbsolutePath(mask) ? mask : WithTrailingBackslash(programFolder) + mask;
        QFileInfo info(NormalizePath(path));
        RegisterLibrariesInFolder(info.path(), info.fileName());
    }
}

void InitRegistryPaths(const QString& AClientFileName)
{
    // Prefix is set first, because both joined names start with it and RegName feeds the registry
    // plan.
    Prefix = GetSwitchValue(QStringLiteral("/PREFIX"), QString());
    CacheName = JoinWithUnderscore(Prefix, GetSwitchValue(QStringLiteral("/CACHE"), QString()));
    RegName = JoinWithUnderscore(Prefix, GetSwitchValue(QStringLiteral("/REGNAME"), QString()));

    TFileVersionInfo info;
    info.Init(NormalizePath(AClientFileName));
    TFixedFileInfo fixed;
    // When the executable has no version data, hasVersion is false and the fields of fixed are not
    // used; otherwise FileVersionMS carries the major number in its high 16 bits and the minor in
    // its low 16, so 0x00050002 means 5.2.
    bool hasVersion = info.GetFixedInfo(fixed);
    // RegPath, as InitClientModule set it, is read as the base and then replaced, so this step
    // runs once per process and after InitClientModule.
    const QString base = RegPath;
    TRegistryPlan plan = PlanRegistryPaths(base, hasVersion, int(fixed.FileVersionMS >> 16),
                                           int(fixed.FileVersionMS & 0xFFFF), RegName);
    RegPath = plan.RegPath;
    try {
        CarryOverSettings(plan);
    } catch (const Exception&) {
        // The older settings stay where they are; the client starts with defaults.
    }
    LogSuffix = Prefix;
}

void DisableGhosting()
{
}

void InitFormatSettings()
{
    // The process's formats are reset to a default-constructed TFormatSettings.
    FormatSettings() = TFormatSettings();
}

void InitClientModule()
{
    AppName = QStringLiteral("ClientUpdater");
    IniFileName = QStringLiteral("Qeb2Clnt.ini");
    RegPath = QStringLiteral("\\Software\\Orvel\\") + AppName + QLatin1Char('\\');
}

void PrepareClient(const QString& AClientFileName, std::function<void()> AShutdownCallback)
{
    SetShutdownCallback(std::move(AShutdownCallback));
    InitIniFileName();
    // Registration is skipped when the running executable is updater.exe.
    if (!IsUpdaterExe())
        RegisterTypeLibraries();
    // Must precede InitInstance, whose instance name is built from Prefix, which this step sets.
    InitRegistryPaths(AClientFileName);
    InitInstance();
    TUpdaterParams::Init();
    DisableGhosting();
    InitFormatSettings();
}
