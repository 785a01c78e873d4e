/*
 * Tests the client preparation's registry path rules. JoinWithUnderscore and PlanRegistryPaths are
 * checked on their own. InitRegistryPaths runs on a client file stamped with a version block and
 * sets RegPath, RegName, CacheName, Prefix and LogSuffix from the switches. It also copies the
 * settings of one of the two previous minor versions into the new versioned key. The RegistryPaths
 * fixture points the current-user hive at a temporary file and puts the process-wide values back
 * after each test.
 */
#include "common/AppGlobals.h"
#include "launch/ClientPreparation.h"
#include "launch/Switches.h"
#include "platform/SettingsStore.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"
#include "support/VersionStamp.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// The RegPath form has a leading and a trailing backslash. Key() builds the store's key path
// without the leading one.
const QString Base = "\\Software\\Orvel\\ClientUpdater\\";

struct JoinCase {
    QString First, Second, Joined;
};

class JoinWithUnderscoreCases : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinWithUnderscoreCases, JoinsOnlyNonEmptyParts)
{
    EXPECT_EQ(JoinWithUnderscore(GetParam().First, GetParam().Second), GetParam().Joined);
}

// An underscore appears only when both parts are non-empty. One empty part yields the other
// unchanged.
INSTANTIATE_TEST_SUITE_P(Texts, JoinWithUnderscoreCases,
                         testing::Values(JoinCase{"", "", ""}, JoinCase{"p", "", "p"}, JoinCase{"", "r", "r"},
                                         JoinCase{"p", "r", "p_r"}));

// Candidates are the older keys to copy from, newest first.
struct PlanCase {
    bool HasVersion;
    int Major, Minor;
    QString RegName;
    QString RegPath;
    QStringList Candidates;
};

// Lets a failing case be reported by its expected path.
void PrintTo(const PlanCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.RegPath.toStdString();
}

class RegistryPlan : public testing::TestWithParam<PlanCase> {};

TEST_P(RegistryPlan, VersionedPathAndOlderKeys)
{
    const PlanCase& c = GetParam();
    TRegistryPlan plan = PlanRegistryPaths(Base, c.HasVersion, c.Major, c.Minor, c.RegName);
    EXPECT_EQ(plan.RegPath, c.RegPath);
    EXPECT_EQ(plan.Candidates, c.Candidates);
}

// 3.41 looks back to 3.40 and 3.39; 3.1 looks back only to 3.0; 3.0 has no candidates. Unversioned
// plans have no candidates and use the registry name alone ("r\\") instead of joining it to the
// version ("3.41_p_r\\").
INSTANTIATE_TEST_SUITE_P(
    Versions, RegistryPlan,
    testing::Values(PlanCase{true, 3, 41, "", Base + "3.41\\", {Base + "3.40\\", Base + "3.39\\"}},
                    PlanCase{true, 3, 41, "p_r", Base + "3.41_p_r\\", {Base + "3.40_p_r\\", Base + "3.39_p_r\\"}},
                    PlanCase{true, 3, 1, "", Base + "3.1\\", {Base + "3.0\\"}},
                    PlanCase{true, 3, 0, "", Base + "3.0\\", {}},
                    PlanCase{false, 0, 0, "", Base, {}},
                    PlanCase{false, 0, 0, "r", Base + "r\\", {}}));

// A client file with a version block, the settings hives in a temporary folder, and the
// process-wide values restored afterwards.
class RegistryPaths : public testing::Test {
protected:
    // The saved values are taken before anything changes. RegPath and the switch list are reset so
    // that every test starts from Base with no switches.
    RegistryPaths()
        : FSavedSwitches(SwitchList()), FSavedRegPath(RegPath), FSavedPrefix(Prefix), FSavedSuffix(LogSuffix)
    {
        TSettingsStore::SetHiveFileName(TSettingsHive::shCurrentUser, UserFile());
        RegPath = Base;
        SetSwitchList({});
    }
    // Clearing the hive file name stops later tests from using this fixture's temporary store.
    ~RegistryPaths() override
    {
        TSettingsStore::SetHiveFileName(TSettingsHive::shCurrentUser, QString());
        SetSwitchList(FSavedSwitches);
        RegPath = FSavedRegPath;
        Prefix = FSavedPrefix;
        LogSuffix = FSavedSuffix;
    }

    QString UserFile() const { return FFolder.FilePath("store/user.store"); }
    // An empty version gives a client file with no version block.
    QString Client(const QString& AVersion)
    {
        return StampedElf(FFolder, "MainController.exe",
                          AVersion.isEmpty() ? QByteArray() : VersionBlock(AVersion));
    }
    TSettingsTree Tree() const { return TSettingsStore(UserFile()).Read(); }
    // Seeds an integer, a string and a binary value in a subkey, so that a copy can be checked
    // value by value and key by key.
    void Seed(const QString& AKey)
    {
        QDir().mkpath(FFolder.FilePath("store"));
        TSettingsStore(UserFile()).Update([&](TSettingsTree& ATree) {
            ATree.SetValue(AKey + "\\Updater", TSettingsValue::Integer("UpdateKind", 4));
            ATree.SetValue(AKey + "\\Updater", TSettingsValue::String("Path", "/mnt/share"));
            ATree.SetValue(AKey + "\\Updater\\Deep", TSettingsValue::Binary("Blob", "\x01\x02"));
            return true;
        });
    }
    static QString Key(const QString& AVersion) { return "Software\\Orvel\\ClientUpdater\\" + AVersion; }

    TempFolder FFolder;

private:
    QStringList FSavedSwitches;
    QString FSavedRegPath, FSavedPrefix, FSavedSuffix;
};

// The prefix joins both the registry and the cache name: p and r give p_r, p and c give p_c.
// LogSuffix takes the prefix alone.
TEST_F(RegistryPaths, PrefixAndRegistryNameJoinTheVersion)
{
    SetSwitchList({"/PREFIX:p", "/REGNAME:r", "/CACHE:c"});
    InitRegistryPaths(Client("3.41.2.7"));
    EXPECT_EQ(RegName, "p_r");
    EXPECT_EQ(CacheName, "p_c");
    EXPECT_EQ(Prefix, "p");
    EXPECT_EQ(LogSuffix, "p");
    EXPECT_EQ(RegPath, Base + "3.41_p_r\\");
}

TEST_F(RegistryPaths, RegistryNameWithoutPrefixStandsAlone)
{
    // The switch is found despite its lower-case name. With no /PREFIX, the log suffix stays
    // empty.
    SetSwitchList({"/regname:r"});
    InitRegistryPaths(Client("3.41.0.0"));
    EXPECT_EQ(RegName, "r");
    EXPECT_EQ(LogSuffix, "");
    EXPECT_EQ(RegPath, Base + "3.41_r\\");
}

// 3.39's UpdateKind is changed to 1, so reading 4 afterwards shows that 3.40 was chosen over 3.39.
TEST_F(RegistryPaths, PreviousMinorVersionIsCarriedOverWithSubKeys)
{
    Seed(Key("3.40"));
    Seed(Key("3.39"));
    TSettingsStore(UserFile()).Update([](TSettingsTree& ATree) {
        ATree.SetValue(Key("3.39") + "\\Updater", TSettingsValue::Integer("UpdateKind", 1));
        return true;
    });
    InitRegistryPaths(Client("3.41.0.0"));
    TSettingsTree tree = Tree();
    ASSERT_TRUE(tree.KeyExists(Key("3.41") + "\\Updater\\Deep"));
    EXPECT_EQ(tree.FindValue(Key("3.41") + "\\Updater", "UpdateKind")->Number, 4);
    EXPECT_EQ(tree.FindValue(Key("3.41") + "\\Updater", "Path")->Text, "/mnt/share");
    EXPECT_EQ(tree.FindValue(Key("3.41") + "\\Updater\\Deep", "Blob")->Bytes, QByteArray("\x01\x02"));
    // The older key stays where it was.
    EXPECT_TRUE(tree.KeyExists(Key("3.40") + "\\Updater\\Deep"));
}

TEST_F(RegistryPaths, TwoMinorVersionsBackWhenThePreviousIsMissing)
{
    Seed(Key("3.39"));
    InitRegistryPaths(Client("3.41.0.0"));
    EXPECT_TRUE(Tree().KeyExists(Key("3.41") + "\\Updater\\Deep"));
}

// The 3.41 key exists before the call, so nothing is copied into it: UpdateKind keeps 2 and Path
// never arrives.
TEST_F(RegistryPaths, ExistingKeyIsNotOverwritten)
{
    Seed(Key("3.40"));
    TSettingsStore(UserFile()).Update([](TSettingsTree& ATree) {
        ATree.SetValue(Key("3.41") + "\\Updater", TSettingsValue::Integer("UpdateKind", 2));
        return true;
    });
    InitRegistryPaths(Client("3.41.0.0"));
    TSettingsTree tree = Tree();
    EXPECT_EQ(tree.FindValue(Key("3.41") + "\\Updater", "UpdateKind")->Number, 2);
    EXPECT_EQ(tree.FindValue(Key("3.41") + "\\Updater", "Path"), nullptr);
}

struct CarryCase {
    const char* Version;
    const char* Seeded;
    const char* Target;  // key that must not have been created
};

class NothingCarriedOver : public RegistryPaths, public testing::WithParamInterface<CarryCase> {};

TEST_P(NothingCarriedOver, FromKeysOutsideTheTwoPreviousMinorVersions)
{
    Seed(Key(GetParam().Seeded));
    InitRegistryPaths(Client(GetParam().Version));
    EXPECT_FALSE(Tree().KeyExists(Key(GetParam().Target)));
    EXPECT_TRUE(Tree().KeyExists(Key(GetParam().Seeded) + "\\Updater"));
}

// 3.0 has no earlier minor in its major, so 2.99 is ignored. 3.1 only looks at 3.0, so 2.65535 is
// ignored. 3.41 only looks at 3.40 and 3.39, so 3.38 is ignored.
INSTANTIATE_TEST_SUITE_P(Versions, NothingCarriedOver,
                         testing::Values(CarryCase{"3.0.0.0", "2.99", "3.0"},     // minor 0
                                         CarryCase{"3.1.0.0", "2.65535", "3.1"},  // minor 1: only 3.0
                                         CarryCase{"3.41.0.0", "3.38", "3.41"}));

// Without a version, the path is Base plus the registry name, and no key is created under that
// name.
TEST_F(RegistryPaths, ClientWithoutVersionUsesTheUnversionedPath)
{
    Seed(Key("3.40"));
    SetSwitchList({"/REGNAME:r"});
    InitRegistryPaths(Client(""));
    EXPECT_EQ(RegPath, Base + "r\\");
    EXPECT_FALSE(Tree().KeyExists("Software\\Orvel\\ClientUpdater\\r"));
}

// The copy cannot take the store's lock, yet the call raises nothing. RegPath is still set and the
// store file keeps its bytes.
TEST_F(RegistryPaths, FailedCopyIsSilentAndLeavesTheStoreAsItWas)
{
    Seed(Key("3.40"));
    QByteArray before = FFolder.Read("store/user.store");
    // The store's lock cannot be taken: a folder stands where its lock file would go.
    QFile::remove(UserFile() + ".lock");
    ASSERT_TRUE(QDir().mkpath(UserFile() + ".lock"));
    EXPECT_NO_THROW(InitRegistryPaths(Client("3.41.0.0")));
    EXPECT_EQ(RegPath, Base + "3.41\\");
    EXPECT_EQ(FFolder.Read("store/user.store"), before);
    EXPECT_TRUE(Tree().KeyExists(Key("3.40") + "\\Updater\\Deep"));
}

} // namespace
