// "get_file" keeps a download's file open between chunks: every chunk must still come from the
// file the name stands for at that moment, and a name that no longer passes the published
// tree's checks must be refused, whatever was kept open.

#include "support/TempFolder.h"
#include "tools/appserver/ClientUpdate.h"
#include "tools/appserver/PublishedTree.h"
#include "tools/appserver/ServerFault.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

namespace {

struct Chunk {
    qint64 PartSize = -1;
    bool Finished = false;
    QByteArray Data;
};

class OpenFilesTest : public testing::Test {
protected:
    OpenFilesTest()
    {
        TResource all;
        all.Name = QStringLiteral("ALL");
        all.Masks = {QStringLiteral("*"), QStringLiteral("*\\*")};
        FResources.Resources.push_back(all);
        FTree = std::make_unique<TPublishedTree>(FRoot.Path(), FResources);
        FServer = std::make_unique<TClientUpdate>(*FTree, TUpdateSettings {});
    }

    Chunk Get(const char* AName, qint64 AOffset, qint64 AMaxSize)
    {
        pugi::xml_document request;
        pugi::xml_node root = request.append_child("CLIENTUPDATE");
        root.append_attribute("action").set_value("get_file");
        root.append_attribute("file_name").set_value(AName);
        root.append_attribute("offset").set_value(static_cast<long long>(AOffset));
        root.append_attribute("max_size").set_value(static_cast<long long>(AMaxSize));
        std::string out;
        FServer->GetFile(root, out);
        pugi::xml_document reply;
        EXPECT_TRUE(reply.load_string(out.c_str())) << out;
        const pugi::xml_node element = reply.child("CLIENTUPDATE");
        Chunk chunk;
        chunk.PartSize = element.attribute("part_size").as_llong(-1);
        chunk.Finished = QByteArray(element.attribute("finished").value()) == "True";
        chunk.Data = QByteArray::fromBase64(element.child("FILE").text().get());
        return chunk;
    }

    // Replaces the file under the name by another one, as a publisher's copy does.
    void ReplaceByRename(const QString& ARelative, const QByteArray& AContent)
    {
        const QString fresh = FRoot.Write(ARelative + QStringLiteral(".fresh"), AContent);
        ASSERT_EQ(std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(FRoot.Path() + u'/' + ARelative).constData()), 0);
    }

    TempFolder FRoot;
    TempFolder FOutside;
    TResourceList FResources;
    std::unique_ptr<TPublishedTree> FTree;
    std::unique_ptr<TClientUpdate> FServer;
};

QByteArray Pattern(char AFirst, int ASize)
{
    QByteArray bytes(ASize, Qt::Uninitialized);
    for (int i = 0; i < ASize; ++i)
        bytes[i] = char(AFirst + i % 7);
    return bytes;
}

// Each way a file can change between two chunks of its download: the second chunk is the
// changed file's, with its size deciding where the file ends.
TEST_F(OpenFilesTest, AChunkAfterAChangeComesFromTheFileAsItIsNow)
{
    struct Change {
        const char* Name;
        QByteArray After;
        bool InPlace;
    };
    const Change changes[] = {
        {"renamed over, same size", Pattern('a', 3000), false},
        {"renamed over, shorter", Pattern('k', 1500), false},
        {"rewritten in place, longer", Pattern('u', 4200), true},
        {"truncated in place", Pattern('A', 1200), true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.Name);
        const QByteArray before = Pattern('0', 3000);
        FRoot.Write(QStringLiteral("core.bin"), before);
        const Chunk first = Get("core.bin", 0, 1000);
        EXPECT_EQ(first.Data, before.left(1000));
        EXPECT_FALSE(first.Finished);
        if (change.InPlace) {
            QFile file(FRoot.Path() + QStringLiteral("/core.bin"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(change.After);
        } else {
            ReplaceByRename(QStringLiteral("core.bin"), change.After);
        }
        const Chunk second = Get("core.bin", 1000, 1000);
        EXPECT_EQ(second.Data, change.After.mid(1000, 1000));
        EXPECT_EQ(second.PartSize, second.Data.size());
        EXPECT_EQ(second.Finished, change.After.size() <= 2000);
        // A later download of the same name reads the new file from its start.
        EXPECT_EQ(Get("core.bin", 0, 100000).Data, change.After);
    }
}

// A name whose file went away, or whose folder became a link out of the published tree, is
// refused though the file it named is still open.
TEST_F(OpenFilesTest, ANameThatNoLongerPassesTheChecksIsRefused)
{
    FRoot.Write(QStringLiteral("gone.bin"), Pattern('g', 2000));
    EXPECT_EQ(Get("gone.bin", 0, 1000).Data.size(), 1000);
    ASSERT_EQ(::unlink(QFile::encodeName(FRoot.Path() + QStringLiteral("/gone.bin")).constData()), 0);
    EXPECT_THROW(Get("gone.bin", 1000, 1000), EServerFault);

    FRoot.Write(QStringLiteral("lib/core.bin"), Pattern('c', 2000));
    const QByteArray secret = Pattern('s', 2000);
    FOutside.Write(QStringLiteral("core.bin"), secret);
    EXPECT_EQ(Get("lib\\core.bin", 0, 1000).Data, Pattern('c', 2000).left(1000));
    ASSERT_TRUE(QDir(FRoot.Path()).rename(QStringLiteral("lib"), QStringLiteral("lib.old")));
    ASSERT_TRUE(QFile::link(FOutside.Path(), FRoot.Path() + QStringLiteral("/lib")));
    try {
        const Chunk leaked = Get("lib\\core.bin", 1000, 1000);
        ADD_FAILURE() << "served " << leaked.Data.size() << " bytes through a link out of the tree";
    } catch (const EServerFault& fault) {
        EXPECT_EQ(fault.Code, ServerCode::AccessDenied) << fault.Message().toStdString();
    }
}

} // namespace
