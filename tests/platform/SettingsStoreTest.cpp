/*
 * Checks the settings tree and its file store. TSettingsTree holds keys with case-insensitive
 * names and typed values, and Serialize and Parse turn it into a line-based text and back.
 * TSettingsStore reads that file, reports damaged text as ESettingsStoreDamaged, and changes it
 * through Update. Update reads the tree, passes it to a callback, and writes only when the
 * callback returns true, locking the file and replacing it whole. Helper child processes show that
 * two writers at once lose no values, and that a killed writer leaves the old content.
 */
#include "platform/SettingsStore.h"
#include "support/ChildProcess.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds a tree with unusual content to check the text format. It has a path with a leading and a
// trailing backslash, an empty string, a name and text with spaces, '%', '=', control characters
// and non-Latin letters, an expandable string, bytes with NUL and 0xff, empty bytes, an integer
// beyond 32 bits and a chain of keys without values.
TSettingsTree SampleTree()
{
    TSettingsTree tree;
    tree.SetValue(QStringLiteral("\\Software\\Orvel\\Updater\\"), TSettingsValue::Integer(QStringLiteral("UpdateKind"), -3));
    tree.SetValue(QStringLiteral("Software\\Orvel\\Updater"), TSettingsValue::String(QStringLiteral("Path"), QString()));
    tree.SetValue(QStringLiteral("Software\\Orvel\\Updater"),
                  TSettingsValue::String(QStringLiteral("Odd name %20 = "), QStringLiteral("line1\nline2\t\r %41 Ж ")));
    tree.SetValue(QStringLiteral("Software\\Orvel\\Updater"),
                  TSettingsValue::String(QStringLiteral("Expand"), QStringLiteral("$HOME/x"), true));
    tree.SetValue(QStringLiteral("Software\\Orvel\\Other key"),
                  TSettingsValue::Binary(QStringLiteral("Bytes"), QByteArray("\x00\xff\n ", 4)));
    tree.SetValue(QStringLiteral("Software\\Orvel\\Other key"), TSettingsValue::Binary(QStringLiteral("None"), QByteArray()));
    tree.SetValue(QStringLiteral("Software\\Orvel\\Other key"),
                  TSettingsValue::Int64(QStringLiteral("Big"), Q_INT64_C(-9000000000)));
    tree.CreateKey(QStringLiteral("Software\\Empty\\Deep"));
    return tree;
}

} // namespace

TEST(SettingsTree, KeysFormATreeWithCaseInsensitiveNames)
{
    TSettingsTree tree = SampleTree();
    EXPECT_TRUE(tree.KeyExists(QStringLiteral("SOFTWARE\\orvel")));
    // Only two subkeys appear, so the path with extra backslashes named the same key as the plain
    // one. They are listed in the order they were created.
    EXPECT_EQ(tree.SubKeys(QStringLiteral("Software\\Orvel")), (QStringList{"Updater", "Other key"}));
    EXPECT_EQ(tree.SubKeys(QString()), (QStringList{"Software"}));
    ASSERT_NE(tree.FindValue(QStringLiteral("software\\orvel\\updater"), QStringLiteral("updatekind")), nullptr);

    // Replacing keeps the first spelling of the name and its place.
    tree.SetValue(QStringLiteral("Software\\Orvel\\Updater"), TSettingsValue::Integer(QStringLiteral("UPDATEKIND"), 1));
    // Replacing the value under "UPDATEKIND" keeps the spelling "UpdateKind" and its first place.
    EXPECT_EQ(tree.ValueNames(QStringLiteral("Software\\Orvel\\Updater")).first(), "UpdateKind");

    EXPECT_TRUE(tree.DeleteValue(QStringLiteral("Software\\Orvel\\Updater"), QStringLiteral("path")));
    EXPECT_FALSE(tree.DeleteValue(QStringLiteral("Software\\Orvel\\Updater"), QStringLiteral("path")));
    // Deleting a key removes its whole subtree but leaves its sibling key and that key's children.
    // A second delete returns false.
    EXPECT_TRUE(tree.DeleteKey(QStringLiteral("Software\\Orvel")));
    EXPECT_FALSE(tree.KeyExists(QStringLiteral("Software\\Orvel\\Updater")));
    EXPECT_TRUE(tree.KeyExists(QStringLiteral("Software\\Empty\\Deep")));
    EXPECT_FALSE(tree.DeleteKey(QStringLiteral("Software\\Orvel")));
}

TEST(SettingsTree, SerializedFormReadsBackTheSame)
{
    const TSettingsTree tree = SampleTree();
    const QByteArray text = tree.Serialize();
    // The text starts with a version header and ends with "end". Key lines carry full paths with
    // backslashes, and a space is written as %20.
    EXPECT_TRUE(text.startsWith("UPDATER-SETTINGS 1\nkey Software\n"));
    EXPECT_TRUE(text.endsWith("\nend\n"));
    EXPECT_TRUE(text.contains("key Software\\Orvel\\Other%20key\n"));
    EXPECT_TRUE(text.contains("value UpdateKind integer -3\n"));
    EXPECT_TRUE(TSettingsTree::Parse(text, QStringLiteral("f")) == tree);
    // Empty text parses to an empty tree, not to an error.
    EXPECT_TRUE(TSettingsTree::Parse(QByteArray(), QStringLiteral("f")) == TSettingsTree());
}

class DamagedStore : public testing::TestWithParam<const char*> {};

TEST_P(DamagedStore, IsReportedWithTheFileName)
{
    TempFolder folder;
    const QString file = folder.Write(QStringLiteral("user.store"), QByteArray(GetParam()));
    TSettingsStore store(file);
    try {
        store.Read();
        FAIL() << "accepted: " << GetParam();
    } catch (const ESettingsStoreDamaged& e) {
        EXPECT_TRUE(e.Message().contains(file)) << e.Message().toStdString();
        EXPECT_EQ(e.ClassName(), "ESettingsStoreDamaged");
    }
    // An update refuses too and leaves the damaged file as it was.
    EXPECT_THROW(store.Update([](TSettingsTree&) { return true; }), ESettingsStoreDamaged);
    EXPECT_EQ(folder.Read(QStringLiteral("user.store")), QByteArray(GetParam()));
}

// Refused inputs: no header; no "end"; version 2; a value before any key; "1x"; 99999999999, which
// does not fit in 32 bits; the non-hex "0g"; an unknown type; a nested key with no line for its
// parent before it; the same key twice in different case; a cut-off % escape; lines after "end".
INSTANTIATE_TEST_SUITE_P(Texts, DamagedStore,
                         testing::Values("garbage", "UPDATER-SETTINGS 1\nkey A\n", "UPDATER-SETTINGS 2\nend\n",
                                         "UPDATER-SETTINGS 1\nvalue x integer 1\nend\n",
                                         "UPDATER-SETTINGS 1\nkey A\nvalue x integer 1x\nend\n",
                                         "UPDATER-SETTINGS 1\nkey A\nvalue x integer 99999999999\nend\n",
                                         "UPDATER-SETTINGS 1\nkey A\nvalue x binary 0g\nend\n",
                                         "UPDATER-SETTINGS 1\nkey A\nvalue x colour red\nend\n",
                                         "UPDATER-SETTINGS 1\nkey A\\B\nend\n",
                                         "UPDATER-SETTINGS 1\nkey A\nkey a\nend\n",
                                         "UPDATER-SETTINGS 1\nkey A\nvalue x string %4\nend\n",
                                         "UPDATER-SETTINGS 1\nend\nkey A\n"));

TEST(SettingsStore, UpdateWritesAtomicallyAndKeepsTheFileMode)
{
    TempFolder folder;
    const QString file = folder.FilePath(QStringLiteral("sub/user.store"));
    TSettingsStore store(file);
    // Reading a store whose file and folder do not exist gives an empty tree. The first Update
    // then creates the "sub" folder.
    EXPECT_TRUE(store.Read() == TSettingsTree());

    store.Update([](TSettingsTree& ATree) {
        ATree.SetValue(QStringLiteral("Software\\A"), TSettingsValue::Integer(QStringLiteral("x"), 1));
        return true;
    });
    // The file is set to owner read and write only, and the next Update must keep that mode. QFile
    // reports the User flags too because the test runs as the owner.
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    store.Update([](TSettingsTree& ATree) {
        ATree.SetValue(QStringLiteral("Software\\A"), TSettingsValue::Integer(QStringLiteral("y"), 2));
        return true;
    });
    // A change that declines to write leaves the file untouched.
    store.Update([](TSettingsTree& ATree) {
        ATree.DeleteKey(QStringLiteral("Software"));
        return false;
    });
    const TSettingsTree tree = store.Read();
    // "x" survives because the callback that deleted "Software" returned false, so nothing was
    // written.
    ASSERT_NE(tree.FindValue(QStringLiteral("Software\\A"), QStringLiteral("x")), nullptr);
    EXPECT_EQ(tree.FindValue(QStringLiteral("Software\\A"), QStringLiteral("y"))->Number, 2);
    EXPECT_EQ(QFile::permissions(file), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // Nothing but the store and its lock file is left beside it.
    EXPECT_EQ(QDir(folder.FilePath(QStringLiteral("sub"))).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"user.store", "user.store.lock"}));
}

TEST(SettingsStore, AFolderThatCannotBeWrittenRefusesTheUpdate)
{
    TempFolder folder;
    // A file where the folder should be: refused for every user, root included.
    folder.Write(QStringLiteral("blocked"), "not a folder");
    TSettingsStore store(folder.FilePath(QStringLiteral("blocked/machine.store")));
    EXPECT_THROW(store.Update([](TSettingsTree& ATree) {
        ATree.CreateKey(QStringLiteral("K"));
        return true;
    }),
                 EFCreateError);
    EXPECT_TRUE(store.Read() == TSettingsTree());
}

TEST(SettingsStore, HiveFilesFollowXdgConfigHome)
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/cfg-test");
    EXPECT_EQ(TSettingsStore::HiveFileName(TSettingsHive::shCurrentUser), "/tmp/cfg-test/ClientUpdater/user.store");
    // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config, while the machine hive always
    // uses its fixed path under /etc.
    qputenv("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(TSettingsStore::HiveFileName(TSettingsHive::shCurrentUser),
              QDir::homePath() + "/.config/ClientUpdater/user.store");
    EXPECT_EQ(TSettingsStore::HiveFileName(TSettingsHive::shLocalMachine), "/etc/ClientUpdater/machine.store");
    // The variable is restored the same way it was found, unset or set.
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
}

TEST(SettingsStoreProcesses, TwoWritersAtOnceKeepEveryValue)
{
    TempFolder folder;
    const QString file = folder.FilePath(QStringLiteral("user.store"));
    constexpr int Count = 150;
    std::unique_ptr<ChildProcess> writers[2];
    const char* prefixes[2] = {"client", "updater"};
    for (int i = 0; i < 2; ++i) {
        writers[i] = std::make_unique<ChildProcess>(
            SETTINGS_HELPER, QStringList{"write", file, prefixes[i], QString::number(Count)}, QProcessEnvironment());
        ASSERT_EQ(writers[i]->ReadLine(), "ready");
    }
    folder.Write(QStringLiteral("user.store.go"), QByteArray());
    for (auto& writer : writers) {
        EXPECT_EQ(writer->ReadLine(), "done") << writer->ErrorOutput().toStdString();
        EXPECT_EQ(writer->Finish(), 0);
    }
    const TSettingsTree tree = TSettingsStore(file).Read();
    // 2 × 150 = 300 names, each holding its own index, so no value was lost to a concurrent
    // replace.
    EXPECT_EQ(tree.ValueNames(QStringLiteral("Software\\Shared")).size(), 2 * Count);
    for (const char* prefix : prefixes) {
        for (int i = 0; i < Count; ++i) {
            const TSettingsValue* value =
                tree.FindValue(QStringLiteral("Software\\Shared"), QString::fromLatin1(prefix) + QString::number(i));
            ASSERT_NE(value, nullptr) << prefix << i;
            EXPECT_EQ(value->Number, i);
        }
    }
}

TEST(SettingsStoreProcesses, AWriterKilledBeforeTheReplaceLeavesTheOldContent)
{
    TempFolder folder;
    const QString file = folder.FilePath(QStringLiteral("user.store"));
    TSettingsStore store(file);
    store.Update([](TSettingsTree& ATree) {
        ATree.SetValue(QStringLiteral("Software\\Shared"), TSettingsValue::String(QStringLiteral("Path"), QStringLiteral("old")));
        return true;
    });
    const QByteArray before = folder.Read(QStringLiteral("user.store"));

    // The "hang" helper reports "written" once its temporary file is complete and the file is not
    // yet in place; it is then killed.
    ChildProcess writer(SETTINGS_HELPER, QStringList{"hang", file, "Path", "new"}, QProcessEnvironment());
    ASSERT_EQ(writer.ReadLine(), "written") << writer.ErrorOutput().toStdString();
    // The new content is complete on disk beside the store, not yet in its place.
    const QStringList temporaries = QDir(folder.Path()).entryList({"user.store.tmp-*"}, QDir::Files);
    ASSERT_EQ(temporaries.size(), 1);
    EXPECT_TRUE(folder.Read(temporaries.first()).contains("value Path string new\n"));
    writer.Kill();
    writer.WaitForExit();

    // The store's bytes are unchanged, so the killed writer's content never replaced them.
    EXPECT_EQ(folder.Read(QStringLiteral("user.store")), before);
    EXPECT_EQ(store.Read().FindValue(QStringLiteral("Software\\Shared"), QStringLiteral("Path"))->Text, "old");

    // The lock died with the writer: the next change goes through and sweeps the leftover.
    store.Update([](TSettingsTree& ATree) {
        ATree.SetValue(QStringLiteral("Software\\Shared"), TSettingsValue::String(QStringLiteral("Path"), QStringLiteral("next")));
        return true;
    });
    EXPECT_EQ(store.Read().FindValue(QStringLiteral("Software\\Shared"), QStringLiteral("Path"))->Text, "next");
    EXPECT_TRUE(QDir(folder.Path()).entryList({"user.store.tmp-*"}, QDir::Files).isEmpty());
}
