// The published tree's kept listing: reused while nothing in the tree changed, never once
// anything did, and never for a tree whose changes could pass unseen.

#include "common/FileUtils.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"
#include "tools/appserver/PublishedTree.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TResourceList AllFiles()
{
    TResource all;
    all.Name = QStringLiteral("ALL");
    all.Masks = {QStringLiteral("*"), QStringLiteral("*\\*")};
    TResourceList resources;
    resources.Resources.push_back(all);
    return resources;
}

// Key -> CRC-32 of every file of the listing, the sums as a compare reads them.
std::map<std::string, quint32> Sums(const TPublishedTree& ATree, const TPublishedListing& AListing)
{
    std::map<std::string, quint32> sums;
    for (size_t i = 0; i < AListing.Files.size(); ++i)
        sums[AListing.Files[i].Key.toStdString()] = ATree.Crc32(AListing, i);
    return sums;
}

quint32 Crc(const char* AText)
{
    return UpdateCRC32(0, AText, std::strlen(AText));
}

void Rewrite(const QString& APath, const QByteArray& AContent)
{
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(AContent), AContent.size());
}

struct ChangeCase {
    const char* Name;
    std::function<void(const TempFolder&)> Change;
    std::map<std::string, quint32> Expected;
};

// Each change a publisher makes is seen by the very next listing: the kept one is not used.
TEST(PublishedListing, EveryChangeOfTheTreeIsSeenByTheNextListing)
{
    const ChangeCase cases[] = {
        {"a file added to a sub-folder",
            [](const TempFolder& AFolder) { AFolder.Write(QStringLiteral("sub/new.bpl"), "new"); },
            {{"core.bpl", Crc("core one")}, {"sub\\forms.bpl", Crc("forms one")}, {"sub\\new.bpl", Crc("new")}}},
        {"a file deleted",
            [](const TempFolder& AFolder) { ASSERT_TRUE(QFile::remove(AFolder.FilePath(QStringLiteral("sub/forms.bpl")))); },
            {{"core.bpl", Crc("core one")}}},
        {"a file renamed",
            [](const TempFolder& AFolder) {
                ASSERT_TRUE(QFile::rename(AFolder.FilePath(QStringLiteral("core.bpl")), AFolder.FilePath(QStringLiteral("main.bpl"))));
            },
            {{"main.bpl", Crc("core one")}, {"sub\\forms.bpl", Crc("forms one")}}},
        // In place, its size kept and its times set back: neither its folder's time nor its own
        // tells of the write.
        {"a file rewritten in place with its times set back",
            [](const TempFolder& AFolder) {
                const QByteArray path = QFile::encodeName(AFolder.FilePath(QStringLiteral("sub/forms.bpl")));
                struct stat before {};
                ASSERT_EQ(::stat(path.constData(), &before), 0);
                Rewrite(QString::fromUtf8(path), "FORMS");
                const struct timespec times[2] = {before.st_atim, before.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
            },
            {{"core.bpl", Crc("core one")}, {"sub\\forms.bpl", Crc("FORMS one")}}},
        {"a sub-folder replaced by another of the same name",
            [](const TempFolder& AFolder) {
                ASSERT_TRUE(QDir(AFolder.FilePath(QStringLiteral("sub"))).removeRecursively());
                AFolder.Write(QStringLiteral("sub/other.bpl"), "other");
            },
            {{"core.bpl", Crc("core one")}, {"sub\\other.bpl", Crc("other")}}},
    };
    for (const ChangeCase& row : cases) {
        SCOPED_TRACE(row.Name);
        TempFolder root;
        root.Write(QStringLiteral("core.bpl"), "core one");
        root.Write(QStringLiteral("sub/forms.bpl"), "forms one");
        const TPublishedTree tree(root.Path(), AllFiles());
        const auto first = tree.Listing({QStringLiteral("ALL")});
        EXPECT_EQ(Sums(tree, *first), (std::map<std::string, quint32> {{"core.bpl", Crc("core one")},
                                          {"sub\\forms.bpl", Crc("forms one")}}));
        // Unchanged, the same listing serves again, its sums already known.
        EXPECT_EQ(tree.Listing({QStringLiteral("ALL")}), first);
        EXPECT_EQ(tree.KeptFolderCount(), 2u);
        row.Change(root);
        const auto second = tree.Listing({QStringLiteral("ALL")});
        EXPECT_NE(second, first);
        EXPECT_EQ(Sums(tree, *second), row.Expected);
        // And the new listing is kept in turn.
        EXPECT_EQ(tree.Listing({QStringLiteral("ALL")}), second);
    }
}

// A link's target and a hard link's other name change without an event in the listed folders:
// such a tree is listed afresh every time, and still listed right.
TEST(PublishedListing, ATreeWithLinksIsListedAfreshEveryTime)
{
    struct LinkCase {
        const char* Name;
        int (*Make)(const char* AExisting, const char* ANew);
    };
    const LinkCase cases[] = {{"symbolic link", ::symlink}, {"hard link", ::link}};
    for (const LinkCase& row : cases) {
        SCOPED_TRACE(row.Name);
        TempFolder root;
        TempFolder outside;
        root.Write(QStringLiteral("core.bpl"), "core one");
        const QString target = root.Write(QStringLiteral("data/forms.bpl"), "forms one");
        // The link's other end lies in a folder no mask covers.
        ASSERT_EQ(row.Make(QFile::encodeName(target).constData(),
                      QFile::encodeName(root.FilePath(QStringLiteral("forms.bpl"))).constData()),
            0);
        TResourceList resources;
        TResource top;
        top.Name = QStringLiteral("TOP");
        top.Masks = {QStringLiteral("*")};
        resources.Resources.push_back(top);
        const TPublishedTree tree(root.Path(), resources);
        const auto first = tree.Listing({QStringLiteral("TOP")});
        EXPECT_EQ(Sums(tree, *first),
            (std::map<std::string, quint32> {{"core.bpl", Crc("core one")}, {"forms.bpl", Crc("forms one")}}));
        EXPECT_EQ(tree.KeptFolderCount(), 0u);
        Rewrite(target, "FORMS");
        const auto second = tree.Listing({QStringLiteral("TOP")});
        EXPECT_NE(second, first);
        EXPECT_EQ(Sums(tree, *second),
            (std::map<std::string, quint32> {{"core.bpl", Crc("core one")}, {"forms.bpl", Crc("FORMS one")}}));
    }
}

// Another set of resources is another listing; the kept one is not taken for it.
TEST(PublishedListing, AnotherSetOfResourcesIsListedOnItsOwn)
{
    TempFolder root;
    root.Write(QStringLiteral("core.bpl"), "core one");
    root.Write(QStringLiteral("sub/forms.bpl"), "forms one");
    TResourceList resources = AllFiles();
    TResource top;
    top.Name = QStringLiteral("TOP");
    top.Masks = {QStringLiteral("*")};
    resources.Resources.push_back(top);
    const TPublishedTree tree(root.Path(), resources);
    EXPECT_EQ(tree.Listing({QStringLiteral("ALL")})->Files.size(), 2u);
    EXPECT_EQ(tree.Listing({QStringLiteral("TOP")})->Files.size(), 1u);
    EXPECT_EQ(tree.Listing({QStringLiteral("ALL")})->Files.size(), 2u);
}

} // namespace
