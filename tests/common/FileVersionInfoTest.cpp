/*
 * Tests that version data is read from an ELF file carrying a textual version block, made by
 * StampedElf from a VersionBlock. GetFileVersionStr gives the short or full version string.
 * TFileVersionInfo::Init loads the block so that GetValue reads its translated strings and
 * GetFixedInfo its packed numbers. Files with no block, a wrong header, a part out of range,
 * damaged ELF structure or no ELF at all give an empty version rather than an error. One case
 * checks the real updater binary when it was built alongside the tests.
 */
#include "common/FileVersionInfo.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"
#include "support/VersionStamp.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

TEST(FileVersionInfo, StampedFileGivesShortAndFullVersion)
{
    TempFolder dir;
    QString path = StampedElf(dir, "MainController.exe", VersionBlock("3.2.1.7", "Клиент", "Client"));
    EXPECT_EQ(GetFileVersionStr(path, false), "3.2");
    EXPECT_EQ(GetFileVersionStr(path, true), "3.2.1.7");

    TFileVersionInfo info;
    info.Init(path);
    // FSize is non-zero only when a block was loaded; the test without a block expects zero.
    EXPECT_GT(info.FSize, 0);
    EXPECT_EQ(info.GetValue("ProductName"), "Клиент");
    EXPECT_EQ(info.GetValue("FileDescription"), "Client");
    EXPECT_EQ(info.GetValue("Missing"), "");
    TFixedFileInfo fixed;
    ASSERT_TRUE(info.GetFixedInfo(fixed));
    // Each 32-bit word packs two version parts, the first in the high half: 3.2 gives 0x00030002
    // and 1.7 gives 0x00010007.
    EXPECT_EQ(fixed.FileVersionMS, 0x00030002u);
    EXPECT_EQ(fixed.FileVersionLS, 0x00010007u);
    EXPECT_EQ(fixed.ProductVersionMS, 0x00030002u);
    EXPECT_EQ(fixed.Signature, 0xFEEF04BDu);
}

TEST(FileVersionInfo, FileWithoutBlockHasNoVersion)
{
    TempFolder dir;
    // An empty block stamps nothing, so the file is valid ELF with no version data.
    QString path = StampedElf(dir, "plain", QByteArray());
    TFileVersionInfo info;
    info.Init(path);
    EXPECT_EQ(info.FSize, 0);
    EXPECT_TRUE(info.FInfo.isEmpty());
    EXPECT_EQ(info.GetVersion(true), "");
    EXPECT_EQ(info.GetValue("ProductName"), "");
    TFixedFileInfo fixed;
    EXPECT_FALSE(info.GetFixedInfo(fixed));
    // Not ELF at all, and a missing file.
    EXPECT_EQ(GetFileVersionStr(dir.Write("text.txt", "UPDATERVERSION 1\nFileVersion=1.2.3.4\n"), true), "");
    EXPECT_EQ(GetFileVersionStr(dir.FilePath("none"), true), "");
}

struct BlockCase {
    const char* Name;
    const char* Block;
    const char* Version;      // full
    const char* ProductName;  // GetValue("ProductName")
};

class VersionBlockCases : public testing::TestWithParam<BlockCase> {};

TEST_P(VersionBlockCases, ReadsWhatTheBlockSays)
{
    TempFolder dir;
    // The raw Block text is stamped as given, so each case controls the header, the line endings
    // and the Translation line.
    QString path = StampedElf(dir, "f", QByteArray(GetParam().Block));
    TFileVersionInfo info;
    info.Init(path);
    EXPECT_EQ(info.GetVersion(true), GetParam().Version);
    EXPECT_EQ(info.GetValue("ProductName"), GetParam().ProductName);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionBlockCases,
    testing::Values(
        BlockCase{"ShortVersionFilledWithZeros", "UPDATERVERSION 1\r\nFileVersion=5.1\r\nTranslation=0409 04b0\r\nProductName= P \r\n", "5.1.0.0", "P"},
        BlockCase{"WrongHeaderIsNoBlock", "VERSION 2\nFileVersion=1.2.3.4\nTranslation=0419 04e3\nProductName=P\n", "", ""},
        BlockCase{"PartOutOfRangeHasNoFixedBlock", "UPDATERVERSION 1\nFileVersion=1.70000\nTranslation=0419 04e3\nProductName=P\n", "", "P"},
        BlockCase{"NoTranslationNoValues", "UPDATERVERSION 1\nFileVersion=1.2.3.4\nProductName=P\n", "1.2.3.4", ""},
        BlockCase{"QualifiedKeyOfTheFirstTable",
                  "UPDATERVERSION 1\nFileVersion=1.2.3.4\nTranslation=0419 04e3 0409 04b0\n040904b0\\ProductName=E\n041904e3\\ProductName=R\nProductName=plain\n",
                  "1.2.3.4", "R"}),
    [](const testing::TestParamInfo<BlockCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(FileVersionInfo, UpdaterCarriesTheBuildVersion)
{
    // UPDATER_BINARY_DIR comes from the build, and the test is skipped where that binary is
    // absent.
    QString updater = QStringLiteral(UPDATER_BINARY_DIR "/launch/updater.exe");
    if (!QFileInfo::exists(updater))
        GTEST_SKIP() << "updater.exe not built here";
    QString version = GetFileVersionStr(updater, true);
    EXPECT_FALSE(version.isEmpty());
    // Three dots mean a full four-part version.
    EXPECT_EQ(version.count('.'), 3);
    TFileVersionInfo info;
    info.Init(updater);
    EXPECT_EQ(info.GetValue("ProductName"), "ClientUpdater");
}

TEST(FileVersionInfo, DamagedFileHasNoVersion)
{
    TempFolder dir;
    QString path = StampedElf(dir, "f", VersionBlock("1.2.3.4"));
    // The undamaged stamp is checked first, so the two later empty results come from the damage
    // alone.
    ASSERT_EQ(GetFileVersionStr(path, true), "1.2.3.4");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    // Cut short: the section header table (at the end of the file) is gone.
    EXPECT_EQ(GetFileVersionStr(dir.Write("cut", bytes.left(bytes.size() / 2)), true), "");
    // A section header offset far outside the file.
    for (int i = 0; i < 8; ++i)
        bytes[0x28 + i] = char(0xFF);
    EXPECT_EQ(GetFileVersionStr(dir.Write("wild", bytes), true), "");
}
