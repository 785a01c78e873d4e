/*
 * Tests TQvRegistry against the settings store prepared by RegistryFixture, covering round trips,
 * defaults, exact error texts, access modes, hives, deletion, path properties and sharing. Each
 * test builds its registry object with Key or CreateSection, calls its read and write methods, and
 * then often inspects the stored result through the fixture's User() tree or its hive file paths.
 * The store's keys and values are reached only through TQvRegistry or the fixture, never directly.
 */
#include "RegistryFixture.h"
#include "params/QvRegistry.h"
#include "platform/Exceptions.h"
#include "support/QtPrinters.h"
#include "support/RaisedError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Builds a registry object for one root and section without opening it; the first read or write
// opens the key on demand.
TQvRegistry Key(const QString& ARoot, const QString& ASection)
{
    TQvRegistry reg;
    reg.SetRootSection(ARoot);
    reg.SetSection(ASection);
    return reg;
}

} // namespace

using QvRegistry = RegistryFixture;

TEST_F(QvRegistry, EveryKindReadsBackWhatWasWritten)
{
    // The root has no trailing backslash, yet the tree path checked below is the root and section
    // joined by a single separator.
    TQvRegistry reg = Key(QStringLiteral("\\Software\\Orvel\\2.4"), QStringLiteral("Updater"));
    reg.WriteBool(QStringLiteral("B"), true);
    reg.WriteInteger(QStringLiteral("I"), -7);
    reg.WriteString(QStringLiteral("S"), QStringLiteral("Общая папка"));
    reg.WriteExpandString(QStringLiteral("E"), QStringLiteral("$HOME/x"));
    reg.WriteFloat(QStringLiteral("F"), 2.5);
    reg.WriteDate(QStringLiteral("D"), 42795.0);
    reg.WriteTime(QStringLiteral("T"), 0.25);
    reg.WriteDateTime(QStringLiteral("DT"), 42795.75);
    reg.WriteCurrency(QStringLiteral("C"), 12.3456);
    reg.WriteBinaryData(QStringLiteral("Bin"), QByteArray("\x01\x00\x02", 3));
    // After ten writes the object still reports closed, while the first read below leaves it open.
    EXPECT_FALSE(reg.IsOpen());

    // The value was written as "B" and is read as "b", so value names match case-insensitively.
    EXPECT_TRUE(reg.ReadBool(QStringLiteral("b")));
    EXPECT_TRUE(reg.IsOpen());
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("I")), -7);
    EXPECT_EQ(reg.ReadString(QStringLiteral("S")), "Общая папка");
    // The expand-string value reads back through ReadString unchanged, with "$HOME" not
    // substituted.
    EXPECT_EQ(reg.ReadString(QStringLiteral("E")), "$HOME/x");
    EXPECT_EQ(reg.ReadFloat(QStringLiteral("F")), 2.5);
    EXPECT_EQ(reg.ReadDate(QStringLiteral("D")), 42795.0);
    EXPECT_EQ(reg.ReadTime(QStringLiteral("T")), 0.25);
    EXPECT_EQ(reg.ReadDateTime(QStringLiteral("DT")), 42795.75);
    EXPECT_EQ(reg.ReadCurrency(QStringLiteral("C")), 12.3456);
    EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("Bin")), QByteArray("\x01\x00\x02", 3));

    // The stored types are the registry's: a Boolean is a 32-bit number, a float 8 bytes.
    const TSettingsTree tree = User();
    const QString path = QStringLiteral("Software\\Orvel\\2.4\\Updater");
    // The Boolean was written with WriteBool but is stored as an integer value.
    EXPECT_EQ(tree.FindValue(path, QStringLiteral("B"))->Type, TSettingsValueType::svInteger);
    EXPECT_EQ(tree.FindValue(path, QStringLiteral("E"))->Type, TSettingsValueType::svExpandString);
    EXPECT_EQ(tree.FindValue(path, QStringLiteral("F"))->Bytes.size(), 8);
}

TEST_F(QvRegistry, DefaultsApplyOnlyToMissingValues)
{
    TQvRegistry reg = Key(QStringLiteral("\\Software\\"), QStringLiteral("Params"));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Missing"), 3), 3);
    EXPECT_EQ(reg.ReadString(QStringLiteral("Missing"), QStringLiteral("d")), "d");
    EXPECT_TRUE(reg.ReadBool(QStringLiteral("Missing"), true));
    EXPECT_EQ(reg.ReadFloat(QStringLiteral("Missing"), 1.5), 1.5);
    EXPECT_EQ(reg.ReadCurrency(QStringLiteral("Missing"), 2.0), 2.0);
    // Reading defaults creates the key but stores none of the defaults.
    EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("Missing"), "x"), "x");
    // Reading opened (and so created) the key, but wrote no value.
    EXPECT_TRUE(User().KeyExists(QStringLiteral("Software\\Params")));
    EXPECT_TRUE(User().ValueNames(QStringLiteral("Software\\Params")).isEmpty());
    reg.WriteInteger(QStringLiteral("Present"), 0);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Present"), 3), 0);
    // A stored zero wins over the default of true, so a default applies only when the value is
    // absent.
    EXPECT_FALSE(reg.ReadBool(QStringLiteral("Present"), true));
}

TEST_F(QvRegistry, MessagesAreExact)
{
    // The root ends in a backslash, and the expected message path shows no doubled separator.
    TQvRegistry reg = Key(QStringLiteral("\\Software\\Orvel\\"), QStringLiteral("Updater"));
    reg.WriteString(QStringLiteral("Text"), QStringLiteral("x"));
    reg.WriteBinaryData(QStringLiteral("Short"), QByteArray("1234", 4));
    EXPECT_EQ(MessageOf([&] { reg.ReadInteger(QStringLiteral("Absent")); }),
              "Parameter Absent not found in the registry, the path: HKEY_CURRENT_USER\\Software\\Orvel\\Updater");
    EXPECT_EQ(MessageOf([&] { reg.ReadInteger(QStringLiteral("Text")); }), "Invalid data type for 'Text'");
    // A default does not hide a type mismatch: a string value still raises the type error rather
    // than returning 1.
    EXPECT_EQ(MessageOf([&] { reg.ReadInteger(QStringLiteral("Text"), 1); }), "Invalid data type for 'Text'");
    // The four stored bytes are rejected as a float, which is stored as eight bytes.
    EXPECT_EQ(MessageOf([&] { reg.ReadFloat(QStringLiteral("Short")); }), "Invalid data type for 'Short'");
    EXPECT_EQ(MessageOf([&] { reg.ReadBinaryData(QStringLiteral("Text")); }), "Invalid data type for 'Text'");
    EXPECT_EQ(MessageOf([&] { reg.CheckValueExists(QStringLiteral("Absent")); }),
              "Parameter Absent not found in the registry, the path: HKEY_CURRENT_USER\\Software\\Orvel\\Updater");

    // The local machine's hive the user may not change: its key cannot be created.
    FFolder.Write(QStringLiteral("blocked"), "not a folder");
    // The hive file would sit under a plain file named "blocked", so its folder cannot exist and
    // the key cannot be created; the open-failure message has two spaces after "path:", unlike the
    // not-found message.
    TSettingsStore::SetHiveFileName(TSettingsHive::shLocalMachine, FFolder.FilePath(QStringLiteral("blocked/machine.store")));
    reg.SetTypeSection(tHKEY_LOCAL_MACHINE);
    EXPECT_EQ(MessageOf([&] { reg.Open(); }),
              "Impossible to open section in the registry, the path:  HKEY_LOCAL_MACHINE\\Software\\Orvel\\Updater");
    // A write in this state reports the open failure, not a set-data error.
    EXPECT_EQ(MessageOf([&] { reg.WriteInteger(QStringLiteral("X"), 1); }),
              "Impossible to open section in the registry, the path:  HKEY_LOCAL_MACHINE\\Software\\Orvel\\Updater");
}

TEST_F(QvRegistry, ReadAccessNeverCreatesOrWrites)
{
    TQvRegistry reg = Key(QStringLiteral("\\Software\\"), QStringLiteral("Nothing"));
    reg.SetTypeAccess(tKEY_READ);
    // Under read access even a read with a default fails, because the missing key is not created.
    EXPECT_EQ(MessageOf([&] { reg.ReadInteger(QStringLiteral("X"), 1); }),
              "Impossible to open section in the registry, the path:  HKEY_CURRENT_USER\\Software\\Nothing");
    // A write under read access reports a set-data failure instead of an open failure.
    EXPECT_EQ(MessageOf([&] { reg.WriteInteger(QStringLiteral("X"), 1); }), "Failed to set data for 'X'");
    // No user hive file appears, so read access created nothing on disk.
    EXPECT_FALSE(QFile::exists(UserFile()));
    reg.SetTypeAccess(tKEY_ALL_ACCESS);
    reg.WriteInteger(QStringLiteral("X"), 1);
    reg.SetTypeAccess(tKEY_READ);
    // Once the value exists, read access can read it without a default.
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("X")), 1);
}

TEST_F(QvRegistry, HivesAreSeparateFiles)
{
    TQvRegistry user = Key(QStringLiteral("\\Software\\"), QStringLiteral("K"));
    TQvRegistry machine = Key(QStringLiteral("\\Software\\"), QStringLiteral("K"));
    machine.SetTypeSection(tHKEY_LOCAL_MACHINE);
    EXPECT_EQ(machine.GetRootKeyName(), "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(user.GetRootKeyName(), "HKEY_CURRENT_USER");
    user.WriteInteger(QStringLiteral("V"), 1);
    machine.WriteInteger(QStringLiteral("V"), 2);
    EXPECT_EQ(user.ReadInteger(QStringLiteral("V")), 1);
    EXPECT_EQ(machine.ReadInteger(QStringLiteral("V")), 2);
    // Writing through the local-machine object created the machine hive file, separate from the
    // user's.
    EXPECT_TRUE(QFile::exists(MachineFile()));
}

TEST_F(QvRegistry, DeleteKeyAndValue)
{
    TQvRegistry reg = Key(QStringLiteral("\\Software\\"), QStringLiteral("Gone"));
    reg.WriteInteger(QStringLiteral("A"), 1);
    reg.WriteInteger(QStringLiteral("B"), 2);
    EXPECT_TRUE(reg.ValueExists(QStringLiteral("a")));
    EXPECT_TRUE(reg.DeleteValue(QStringLiteral("A")));
    // Deleting an already removed value returns false rather than raising an error.
    EXPECT_FALSE(reg.DeleteValue(QStringLiteral("A")));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("A")));
    // The child section lives under "Gone", so deleting "Gone" must also remove it.
    TQvRegistry child = Key(QStringLiteral("\\Software\\Gone\\"), QStringLiteral("Child"));
    child.WriteInteger(QStringLiteral("C"), 3);
    // DeleteKey removes the section with its subkeys and leaves the parent "Software" in place.
    EXPECT_TRUE(reg.DeleteKey());
    EXPECT_FALSE(User().KeyExists(QStringLiteral("Software\\Gone\\Child")));
    EXPECT_TRUE(User().KeyExists(QStringLiteral("Software")));
    // A second DeleteKey on the missing key returns false.
    EXPECT_FALSE(reg.DeleteKey());
}

TEST_F(QvRegistry, PropertySetters)
{
    // CreateSection gives the defaults checked below: the user hive, full access and root
    // "\\Software\\".
    TQvRegistry reg = TQvRegistry::CreateSection(QStringLiteral("Updater"));
    EXPECT_EQ(reg.RootSection(), "\\Software\\");
    EXPECT_EQ(reg.TypeSection(), tHKEY_CURRENT_USER);
    EXPECT_EQ(reg.TypeAccess(), tKEY_ALL_ACCESS);
    // An empty name keeps the current section, "EMPTY" clears it, and any other name replaces it.
    reg.SetSectionWithRules(QString());
    EXPECT_EQ(reg.Section(), "Updater");
    reg.SetSectionWithRules(QStringLiteral("EMPTY"));
    EXPECT_EQ(reg.Section(), "");
    reg.SetSectionWithRules(QStringLiteral("Params"));
    EXPECT_EQ(reg.Section(), "Params");

    // SetRootSection appends the missing trailing backslash.
    reg.SetRootSection(QStringLiteral("\\Software\\Orvel"));
    EXPECT_EQ(reg.RootSection(), "\\Software\\Orvel\\");
    // FullPath joins the root key name to the root and section, dropping the root's leading
    // backslash.
    EXPECT_EQ(reg.FullPath(), "HKEY_CURRENT_USER\\Software\\Orvel\\Params");
    reg.WriteInteger(QStringLiteral("X"), 1);
    EXPECT_TRUE(User().KeyExists(QStringLiteral("Software\\Orvel\\Params")));
}

TEST_F(QvRegistry, AnotherWriterIsSeenByTheNextRead)
{
    TQvRegistry client = Key(QStringLiteral("\\Software\\"), QStringLiteral("Shared"));
    // Two separate objects on one section show that each read sees the other's latest write.
    TQvRegistry updater = Key(QStringLiteral("\\Software\\"), QStringLiteral("Shared"));
    client.WriteInteger(QStringLiteral("A"), 1);
    EXPECT_EQ(updater.ReadInteger(QStringLiteral("A")), 1);
    updater.WriteInteger(QStringLiteral("B"), 2);
    // The client's rewrite of "A" leaves the updater's "B" in place, so one writer does not
    // overwrite the other's values.
    client.WriteInteger(QStringLiteral("A"), 3);
    EXPECT_EQ(updater.ReadInteger(QStringLiteral("A")), 3);
    EXPECT_EQ(client.ReadInteger(QStringLiteral("B")), 2);
}
