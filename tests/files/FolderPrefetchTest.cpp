// Folders read ahead on several threads must be the very folders the listing enters, each
// under its own path: a listing with read-ahead is the listing without it.

#include "files/FilesList.h"
#include "files/FolderPrefetch.h"

#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::set<std::string> Names(const QList<TFolderEntry>& AEntries)
{
    std::set<std::string> names;
    for (const TFolderEntry& entry : AEntries)
        names.insert(entry.Name.toStdString());
    return names;
}

// Three levels of folders whose files all share their names: a listing filed under another
// folder's path would give the wrong sizes or the wrong names at once.
class FolderPrefetchTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (int a = 0; a < 6; ++a) {
            const QString top = QStringLiteral("top%1").arg(a);
            Root.Write(top + QStringLiteral("/same.bin"), QByteArray(a + 1, 'a'));
            for (int b = 0; b < 5; ++b) {
                const QString mid = top + QStringLiteral("/Mid%1").arg(b);
                Root.Write(mid + QStringLiteral("/same.bin"), QByteArray(10 * (a + 1) + b, 'b'));
                Root.Write(mid + QStringLiteral("/deep/same.bin"), QByteArray(100 * (a + 1) + b, 'c'));
            }
        }
        Root.Write(QStringLiteral("root.bin"), "root");
    }
    TempFolder Root;
};

TEST_F(FolderPrefetchTest, EachFolderTheMasksEnterIsReadUnderItsOwnPath)
{
    const struct {
        const char* Case;
        QStringList Masks;
        int Folders; // the root and the folders the masks lead into
    } cases[] = {
        {"one part: the root alone, never read ahead", {QStringLiteral("*")}, 0},
        {"two levels", {QStringLiteral("*\\*")}, 1 + 6},
        {"three levels", {QStringLiteral("*\\*\\*")}, 1 + 6 + 30},
        {"a pattern that selects folders", {QStringLiteral("top1\\mid?\\*")}, 1 + 1 + 5},
        {"two masks sharing folders", {QStringLiteral("*\\*"), QStringLiteral("*\\*\\deep\\*")}, 1 + 6 + 30 + 30},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Case);
        QList<QStringList> masks;
        for (const QString& mask : test.Masks)
            masks.append(TFilesList::MaskParts(mask));
        TFolderPrefetch prefetch;
        prefetch.Run(Root.Path(), masks);
        int found = 0;
        const auto check = [&](const QString& APath) {
            QList<TFolderEntry> ahead;
            if (!prefetch.Find(APath, ahead))
                return;
            ++found;
            EXPECT_EQ(Names(ahead), Names(ListFolder(APath))) << APath.toStdString();
            for (const TFolderEntry& entry : ahead) {
                if (entry.Name == QLatin1String("same.bin")) {
                    EXPECT_EQ(entry.Size, QFile(APath + QStringLiteral("/same.bin")).size()) << APath.toStdString();
                }
            }
        };
        check(Root.Path());
        for (int a = 0; a < 6; ++a) {
            const QString top = Root.Path() + QStringLiteral("/top%1").arg(a);
            check(top);
            for (int b = 0; b < 5; ++b) {
                check(top + QStringLiteral("/Mid%1").arg(b));
                check(top + QStringLiteral("/Mid%1/deep").arg(b));
            }
        }
        EXPECT_EQ(found, test.Folders);

        // And the listing that finds them read ahead lists every file it lists without.
        TFilesList list;
        ASSERT_TRUE(list.BuildFileList(test.Masks, Root.Path()));
        for (int i = 0; i < list.Count(); ++i)
            EXPECT_EQ(list.GetData(i)->Size(), QFile(list.GetData(i)->FullPath()).size()) << list.Key(i).toStdString();
    }
}

// Links to folders are the listing's to judge (skip, follow inside, refuse): none is read ahead.
TEST_F(FolderPrefetchTest, LinksToFoldersAreLeftToTheListing)
{
    ASSERT_TRUE(QFile::link(Root.FilePath(QStringLiteral("top1")), Root.FilePath(QStringLiteral("linked"))));
    TFolderPrefetch prefetch;
    prefetch.Run(Root.Path(), {TFilesList::MaskParts(QStringLiteral("*\\*"))});
    QList<TFolderEntry> ahead;
    EXPECT_TRUE(prefetch.Find(Root.FilePath(QStringLiteral("top1")), ahead));
    EXPECT_FALSE(prefetch.Find(Root.FilePath(QStringLiteral("linked")), ahead));
    TFilesList list;
    ASSERT_TRUE(list.BuildFileList({QStringLiteral("*\\*")}, Root.Path()));
    EXPECT_EQ(list.IndexOf(QStringLiteral("linked\\same.bin")), -1);
    EXPECT_GE(list.IndexOf(QStringLiteral("top1\\same.bin")), 0);
}

} // namespace
