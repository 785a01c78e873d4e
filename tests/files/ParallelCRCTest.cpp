// The CRCs of a listing summed by several threads: the same sums as one thread's, whatever
// became of a file after the listing.

#include "common/FileUtils.h"
#include "files/FilesList.h"
#include "files/ParallelCRC.h"

#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

class ParallelCRCTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Enough files for several threads, of sizes around the read block of the sum.
        for (int i = 0; i < 300; ++i) {
            QByteArray content(i * 997 % 300000, Qt::Uninitialized);
            for (qsizetype j = 0; j < content.size(); ++j)
                content[j] = static_cast<char>((j * 31 + i) & 0xFF);
            FRoot.Write(QStringLiteral("d%1/f%2.bin").arg(i % 7).arg(i), content);
        }
        ASSERT_TRUE(FList.BuildFileList({QStringLiteral("*\\*")}, FRoot.Path()));
        ASSERT_EQ(FList.Count(), 300);
    }

    TempFolder FRoot;
    TFilesList FList;
};

TEST_F(ParallelCRCTest, SumsEveryFileAsOneThreadWould)
{
    PrecomputeCRCs(FList);
    for (int i = 0; i < FList.Count(); ++i) {
        const TFileInfo* info = FList.GetData(i);
        // Empty files sum to 0, which is read again, still 0.
        EXPECT_EQ(info->CRC32(), FileCRC32(info->FullPath())) << FList.Key(i).toStdString();
    }
}

TEST_F(ParallelCRCTest, AFileGoneAfterTheListingSumsToZeroAndTheOthersAreSummed)
{
    const int gone = 123;
    ASSERT_TRUE(QFile::remove(FList.GetData(gone)->FullPath()));
    EXPECT_NO_THROW(PrecomputeCRCs(FList));
    EXPECT_EQ(FList.GetData(gone)->CRC32(), 0u);
    EXPECT_EQ(FList.GetData(gone + 1)->CRC32(), FileCRC32(FList.GetData(gone + 1)->FullPath()));
}

} // namespace
