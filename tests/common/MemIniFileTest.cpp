/*
 * Tests TMemIniFile, an in-memory INI file that parses text into sections and keys, answers reads
 * case-insensitively, accepts writes and deletions, and renders CRLF text. FromText parses a
 * string, while the path constructor reads a file, detecting its encoding so that UpdateFile
 * writes back in the same one. A file with no byte order mark is UTF-8 when valid, otherwise in
 * the peer code page set by SetPeerCodePage. A missing file reads as empty and is created by
 * UpdateFile, and a missing folder makes UpdateFile raise EFCreateError.
 */
#include "common/MemIniFile.h"
#include "platform/AnsiCodePage.h"
#include "platform/Exceptions.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

namespace {

// The sample mixes CRLF, LF and bare CR line ends, a key before any section, a commented key, a
// key without '=', a key repeated in another case, and a section that reappears under another
// spelling.
const char* const Sample = "; connection settings\r\n"
                           "orphan=before any section\r\n"
                           "[ Common ]\r\n"
                           "  Interactive =  TRUE  \r\n"
                           "\r\n"
                           "; ServerMode=CORBA\r\n"
                           "ServerMode=http\r\n"
                           "Flag\r\n"
                           "[SERVER]\n"
                           "Url=a=b\n"
                           "url=second\n"
                           "[common]\r"
                           "Extra=1\r";

} // namespace

TEST(MemIniFile, ReadsSectionsAndKeysInFileOrderIgnoringCase)
{
    TMemIniFile ini = TMemIniFile::FromText(QString::fromLatin1(Sample));
    // A repeated section merges into the first one and keeps its first spelling, and the blanks
    // around " Common " are trimmed.
    EXPECT_EQ(ini.ReadSections(), (QStringList{"Common", "SERVER"}));
    EXPECT_EQ(ini.ReadSection("COMMON"), (QStringList{"Interactive", "ServerMode", "Flag", "Extra"}));
    // A key without '=' reads as an empty value, and blanks around keys and values are trimmed.
    EXPECT_EQ(ini.ReadSectionValues("common"),
              (QStringList{"Interactive=TRUE", "ServerMode=http", "Flag=", "Extra=1"}));
    // Only the first '=' splits a line, and of the two Url keys differing in case the first one is
    // read.
    EXPECT_EQ(ini.ReadString("server", "URL"), "a=b");
    EXPECT_EQ(ini.ReadString("server", "missing", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("nosuch", "Url", "dflt"), "dflt");
    EXPECT_TRUE(ini.SectionExists("Server"));
    EXPECT_FALSE(ini.SectionExists("orphan"));
    EXPECT_TRUE(ini.ValueExists("COMMON", "flag"));
    EXPECT_FALSE(ini.ValueExists("COMMON", "orphan"));
    EXPECT_EQ(ini.ReadInteger("common", "Extra", 7), 1);
    // "TRUE" is not a number, so the default 7 is returned.
    EXPECT_EQ(ini.ReadInteger("common", "Interactive", 7), 7);
}

TEST(MemIniFile, WritesValuesAndRendersText)
{
    TMemIniFile ini = TMemIniFile::FromText(QStringLiteral("[A]\nx=1\n"));
    ini.WriteString("a", "X", "2");
    ini.WriteString("B", "y", " spaced ");
    ini.WriteInteger("B", "n", -3);
    // Writing to an existing key keeps the section's and key's original spelling, a new section is
    // appended, values keep their blanks on write, and each section ends with an empty line.
    EXPECT_EQ(ini.Text(), "[A]\r\nx=2\r\n\r\n[B]\r\ny= spaced \r\nn=-3\r\n\r\n");
    ini.DeleteKey("b", "Y");
    ini.EraseSection("a");
    // Both deletions match the section and key names regardless of case.
    EXPECT_EQ(ini.Text(), "[B]\r\nn=-3\r\n\r\n");
}

struct EncodingCase {
    const char* Name;
    QByteArray Bytes;
    TMemIniFile::TIniEncoding Encoding;
};

class MemIniFileEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(MemIniFileEncoding, DetectsByteOrderMarkAndWritesTheSameBack)
{
    TempFolder dir;
    QString path = dir.Write("c.ini", GetParam().Bytes);
    TMemIniFile ini(path);
    EXPECT_EQ(ini.Encoding(), GetParam().Encoding);
    EXPECT_EQ(ini.ReadString("Сервер", "Имя"), "Значение");

    ini.UpdateFile();
    TMemIniFile again(path);
    EXPECT_EQ(again.Encoding(), GetParam().Encoding);
    EXPECT_EQ(again.ReadString("Сервер", "Имя"), "Значение");
    // The file on disk must equal the rendered text encoded the way it was read, mark included.
    EXPECT_EQ(dir.Read("c.ini"), TMemIniFile::EncodeText(ini.Text(), GetParam().Encoding));
}

namespace {
const QString Cyrillic = QStringLiteral("[Сервер]\r\nИмя = Значение\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Boms, MemIniFileEncoding,
    testing::Values(
        EncodingCase{"utf8", QByteArray("\xEF\xBB\xBF") + Cyrillic.toUtf8(), TMemIniFile::ieUtf8},
        EncodingCase{"utf16le", QByteArray("\xFF\xFE") + QStringEncoder(QStringEncoder::Utf16LE).encode(Cyrillic),
                     TMemIniFile::ieUtf16LE},
        EncodingCase{"utf16be", QByteArray("\xFE\xFF") + QStringEncoder(QStringEncoder::Utf16BE).encode(Cyrillic),
                     TMemIniFile::ieUtf16BE},
        // Without a mark: UTF-8 when it is valid UTF-8, else the Windows peers' code page.
        EncodingCase{"utf8_without_mark", Cyrillic.toUtf8(), TMemIniFile::ieUtf8Plain},
        EncodingCase{"windows_1251", QByteArray("[\xD1\xE5\xF0\xE2\xE5\xF0]\r\n\xC8\xEC\xFF = \xC7\xED\xE0\xF7\xE5\xED\xE8\xE5\r\n"),
                     TMemIniFile::ieAnsi}),
    [](const testing::TestParamInfo<EncodingCase>& AInfo) { return std::string(AInfo.param.Name); });

// A file written on Windows carries no mark and is not UTF-8: it is read, and written back, in
// the peers' code page, whichever that is set to.
TEST(MemIniFile, AFileWithoutAMarkThatIsNotUtf8IsInThePeersCodePage)
{
    struct Case {
        const char* CodePage;
        QByteArray Bytes;
    };
    const Case cases[] = {{"windows-1251", QByteArray("[S]\r\nk=\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5\r\n\r\n")},
                          {"KOI8-R", QByteArray("[S]\r\nk=\xFA\xCE\xC1\xDE\xC5\xCE\xC9\xC5\r\n\r\n")}};
    for (const Case& c : cases) {
        // The peer code page is process-wide, so it is reset to DefaultPeerCodePage after the
        // loop.
        ASSERT_TRUE(SetPeerCodePage(c.CodePage));
        TempFolder dir;
        TMemIniFile ini(dir.Write("w.ini", c.Bytes));
        EXPECT_EQ(ini.ReadString("S", "k"), "Значение") << c.CodePage;
        EXPECT_EQ(ini.Encoding(), TMemIniFile::ieAnsi) << c.CodePage;
        ini.WriteString("S", "k", "Значение");
        ini.UpdateFile();
        // Writing back yields exactly the original bytes, so reading and writing go through the
        // same code page.
        EXPECT_EQ(dir.Read("w.ini"), c.Bytes) << c.CodePage;
    }
    SetPeerCodePage(DefaultPeerCodePage);

    // UTF-8 stays UTF-8 whatever the peers use, and a new file is UTF-8 too.
    TempFolder dir;
    EXPECT_EQ(TMemIniFile(dir.Write("u.ini", QStringLiteral("[S]\nk=Значение\n").toUtf8())).ReadString("S", "k"), "Значение");
    TMemIniFile created(dir.FilePath("new.ini"));
    created.WriteString("S", "k", "Значение");
    created.UpdateFile();
    // A new file is written as UTF-8 without a byte order mark.
    EXPECT_EQ(dir.Read("new.ini"), QStringLiteral("[S]\r\nk=Значение\r\n\r\n").toUtf8());
}

TEST(MemIniFile, MissingFileIsEmptyAndCanBeCreated)
{
    TempFolder dir;
    TMemIniFile ini(dir.FilePath("none.ini"));
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    // Reading a missing file does not create it, so only UpdateFile writes the file.
    EXPECT_FALSE(dir.Exists("none.ini"));
    ini.WriteString("S", "k", "v");
    ini.UpdateFile();
    EXPECT_EQ(dir.Read("none.ini"), QByteArray("[S]\r\nk=v\r\n\r\n"));
}

TEST(MemIniFile, UpdateFileIntoMissingFolderRaisesCreateError)
{
    TempFolder dir;
    TMemIniFile ini = TMemIniFile::FromText("[S]\nk=v\n", dir.FilePath("no/such/dir.ini"));
    try {
        ini.UpdateFile();
        FAIL() << "no error";
    } catch (const EFCreateError& e) {
        // The error message names the path that could not be created.
        EXPECT_TRUE(e.Message().contains(dir.FilePath("no/such/dir.ini"))) << e.Message().toStdString();
    }
}
