// Share updates over names that Linux allows and a file list keyed like Windows paths cannot
// tell apart: each ends with the program folder wholly old or wholly new, and nothing beside
// the program folder touched.

#include "common/AppGlobals.h"
#include "common/ENError.h"
#include "engine/UpdateFromShare.h"
#include "files/UpdaterTransaction.h"

#include "engine/ResourceListFixture.h"
#include "support/FolderSnapshot.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

namespace {

// share/ and program/ side by side in one folder, so a name that leaves program/ lands beside
// it, where the test sees it.
struct TFolders {
    TempFolder Root;
    QString Share() const { return Root.FilePath("share"); }
    QString Program() const { return Root.FilePath("program"); }
    void InShare(const QString& AName, const QByteArray& AContent, qint64 ATime = 1500000000) const
    {
        SetModificationTime(Root.Write("share/" + AName, AContent), ATime);
    }
    void InProgram(const QString& AName, const QByteArray& AContent, qint64 ATime = 1400000000) const
    {
        SetModificationTime(Root.Write("program/" + AName, AContent), ATime);
    }
    // A symbolic link at AWhere (relative to the root) naming ATarget as written.
    void Link(const QString& AWhere, const QString& ATarget) const
    {
        const QString path = Root.FilePath(AWhere);
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_EQ(::symlink(QFile::encodeName(ATarget).constData(), QFile::encodeName(path).constData()), 0) << AWhere.toStdString();
    }
    // Everything outside program/ and share/.
    TFolderState Beside() const
    {
        return FilterState(SnapshotFolder(Root.Path()), [](const QString& AKey) {
            return !AKey.startsWith("program/") && !AKey.startsWith("share/");
        });
    }
};

struct TNameCase {
    const char* Name;
    QStringList Masks;
    std::function<void(const TFolders&)> Fill;
    const char* Error;        // the message's start ("%1" the share, "%2" the program folder), or null
    TFolderState ProgramAfter; // with an error: ignored, the folder must stay as it was
};

void PrintTo(const TNameCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class ShareNames : public testing::TestWithParam<TNameCase> {
protected:
    void SetUp() override
    {
        EnsureUpdaterParams();
        ShowProgressWindow = false;
        QString items;
        for (const QString& mask : GetParam().Masks)
            items += QStringLiteral("<ITEM PATH=\"%1\"/>").arg(mask.toHtmlEscaped());
        SetResourceList(BuiltInResourceListWith(items));
    }
    void TearDown() override
    {
        RestoreResourceList();
        TUpdaterTransaction::GlobalFreeInstance();
    }
};

const unsigned Mode = DefaultFileMode();

TEST_P(ShareNames, LeaveTheFolderWhollyOldOrWhollyNewAndNothingBesideItTouched)
{
    const TNameCase& row = GetParam();
    TFolders folders;
    // The program folder exists as the updater's own (its lock lives in it).
    QDir().mkpath(folders.Program());
    folders.InShare("servintf.dll", "library");
    row.Fill(folders);
    const TFolderState before = SnapshotFolder(folders.Program());
    const TFolderState beside = folders.Beside();

    TUpdateFromShare engine(folders.Share(), false, folders.Program());
    if (row.Error) {
        try {
            engine.Update({"CLIENT"});
            ADD_FAILURE() << "no error";
        } catch (const ENError& E) {
            QString wanted = QString::fromUtf8(row.Error).replace("%1", folders.Share()).replace("%2", folders.Program());
            EXPECT_TRUE(E.Message().startsWith(wanted)) << E.Message().toStdString();
        }
        EXPECT_EQ(SnapshotFolder(folders.Program()), before);
    } else {
        engine.Update({"CLIENT"});
        EXPECT_EQ(SnapshotFolder(folders.Program()), row.ProgramAfter);
        // In step: a second run finds nothing to do.
        EXPECT_FALSE(engine.NeedUpdate());
    }
    EXPECT_EQ(folders.Beside(), beside);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ShareNames,
    testing::Values(
        TNameCase{"CasePairInTheProgramFolder", {"*.dll"},
                  [](const TFolders& F) {
                      F.InShare("A.dll", "new A");
                      F.InProgram("A.dll", "old A");
                      F.InProgram("a.dll", "old a");
                  },
                  "В папке %2 есть файлы A.dll и a.dll, имена которых различаются только регистром букв.",
                  {}},
        TNameCase{"CasePairOnTheShare", {"*.dll"},
                  [](const TFolders& F) {
                      F.InShare("A.dll", "new A");
                      F.InShare("a.dll", "new a");
                      F.InProgram("a.dll", "old a");
                  },
                  "В папке %1 есть файлы A.dll и a.dll, имена которых различаются только регистром букв.",
                  {}},
        TNameCase{"CasePairOfFolders", {"Reports\\*.fr3"},
                  [](const TFolders& F) {
                      F.InShare("Reports/a.fr3", "new");
                      F.InProgram("Reports/a.fr3", "old");
                      F.InProgram("reports/a.fr3", "old too");
                  },
                  "В папке %2 есть файлы Reports\\a.fr3 и reports\\a.fr3", {}},
        // The client starts the name it knows: a file spelt otherwise on the share is that
        // file, replaced under its local name (and its folder's), never doubled beside it.
        TNameCase{"SpeltInAnotherCaseOnTheShare", {"*.ocx", "*\\*.fr3"},
                  [](const TFolders& F) {
                      F.InShare("b.OCX", "same", 1400000000);
                      F.InProgram("b.ocx", "same", 1400000000);
                      F.InShare("c.Ocx", "new c");
                      F.InProgram("c.ocx", "old c");
                      F.InShare("REPORTS/A.FR3", "new a");
                      F.InShare("REPORTS/new.fr3", "new file");
                      F.InProgram("Reports/a.fr3", "old a");
                  },
                  nullptr,
                  {{"b.ocx", {"same", Mode}},
                   {"c.ocx", {"new c", Mode}},
                   {"Reports/a.fr3", {"new a", Mode}},
                   {"Reports/new.fr3", {"new file", Mode}},
                   {"servintf.dll", {"library", Mode}}}},
        TNameCase{"BackslashAndDotDotNames", {"*.ocx"},
                  [](const TFolders& F) {
                      F.Root.Write("x.ocx", "beside the program folder");
                      F.InProgram("..\\x.ocx", "a Linux name");
                      F.InShare("..\\evil.ocx", "must not land beside the program folder");
                      F.InShare("keep.ocx", "new keep");
                  },
                  nullptr, {{"..\\x.ocx", {"a Linux name", Mode}}, {"keep.ocx", {"new keep", Mode}}}},
        TNameCase{"BackslashNameBesideTheRealFolder", {"Reports\\*.fr3"},
                  [](const TFolders& F) {
                      F.InProgram("Reports\\a.fr3", "a root file");
                      F.InProgram("Reports/a.fr3", "old");
                      F.InShare("Reports/a.fr3", "new");
                  },
                  nullptr, {{"Reports\\a.fr3", {"a root file", Mode}}, {"Reports/a.fr3", {"new", Mode}}}},
        TNameCase{"LeftoverVersionsWithACatchAllMask", {"*", "*\\*"},
                  [](const TFolders& F) {
                      F.InShare("a", "new a");
                      F.InShare("sub/b", "new b");
                      F.InProgram("a", "old a");
                      F.InProgram("a.~new", "a new version of a killed run");
                      F.InProgram("sub/b", "old b");
                      F.InProgram("sub/b.~del", "an old version of a killed run");
                  },
                  nullptr,
                  {{"a", {"new a", Mode}}, {"sub/b", {"new b", Mode}}, {"servintf.dll", {"library", Mode}}}},
        // A program folder copied with the journal of a killed run (written by an earlier
        // build, with absolute names): the original folder beside it is not touched.
        TNameCase{"JournalOfAnotherFolder", {"*.ocx"},
                  [](const TFolders& F) {
                      F.Root.Write("original/a.ocx.~del", "the original's old version");
                      F.Root.Write("original/a.ocx.~new", "the original's new version");
                      const QByteArray original = QFile::encodeName(F.Root.FilePath("original"));
                      F.Root.Write("program/updater.~journal", "updater-journal 1\ndel " + original + "/a.ocx.~del\nnew "
                                                                   + original + "/a.ocx.~new\ncommit\n");
                      F.InProgram("a.ocx", "old a");
                      F.InShare("a.ocx", "new a");
                  },
                  nullptr, {{"a.ocx", {"new a", Mode}}}},
        // A journalled name with a line feed is still settled, but such a name is no program
        // file: the share's is not copied, the local one not touched.
        TNameCase{"LineFeedInAJournalledName", {"*.ocx"},
                  [](const TFolders& F) {
                      F.InProgram("x\ny.ocx.~del", "old x");
                      F.Root.Write("program/updater.~journal", "updater-journal 2\ndel x%0Ay.ocx.~del\n");
                      F.InShare("x\ny.ocx", "new x");
                      F.InShare("z.ocx", "new z");
                  },
                  nullptr, {{"x\ny.ocx", {"old x", Mode}}, {"z.ocx", {"new z", Mode}}}},
        TNameCase{"ControlCharactersAndVersionSuffixesInCapitals", {"*"},
                  [](const TFolders& F) {
                      F.InShare("\x1b]0;owned\x07\x1b[2J.ocx", "retitles and clears a terminal");
                      F.InShare("c1\xc2\x9b.ocx", "a C1 control");
                      F.InShare("a.ocx.~NEW", "taken for a new version on a share that ignores case");
                      F.InShare("UPDATER.~JOURNAL", "the journal's name");
                      F.InShare("a.ocx", "new a");
                      F.InProgram("b.ocx.~DEL", "not a program file either");
                  },
                  nullptr,
                  {{"a.ocx", {"new a", Mode}}, {"b.ocx.~DEL", {"not a program file either", Mode}},
                   {"servintf.dll", {"library", Mode}}}},
        // A linked folder is never passed: the administrator's reports elsewhere keep their
        // files, and a share that brings files for it fails the update before anything moves.
        TNameCase{"LinkedFolderThatTheShareWritesTo", {"*.ocx", "Reports\\*.fr3"},
                  [](const TFolders& F) {
                      F.Root.Write("elsewhere/a.fr3", "the administrator's, not the share's");
                      F.Root.Write("elsewhere/b.fr3", "the administrator's b");
                      F.Link("program/Reports", F.Root.FilePath("elsewhere"));
                      F.InShare("Reports/b.fr3", "the share's b");
                      F.InShare("x.ocx", "new x");
                      F.InProgram("x.ocx", "old x");
                  },
                  "Файл Reports\\b.fr3 лежит вне папки программы %2", {}},
        TNameCase{"LinkedFolderThatTheShareLacks", {"*.ocx", "Reports\\*.fr3"},
                  [](const TFolders& F) {
                      F.Root.Write("elsewhere/a.fr3", "the administrator's, not the share's");
                      F.Link("program/Reports", "../elsewhere");
                      F.InShare("x.ocx", "new x");
                      F.InProgram("x.ocx", "old x");
                  },
                  nullptr, {{"x.ocx", {"new x", Mode}}}},
        TNameCase{"LinkToTheFoldersAboveWithDeepMasks", {"*.ocx", "*\\*\\*\\*\\*.c", "*\\*\\*\\*.ocx"},
                  [](const TFolders& F) {
                      F.Root.Write("src/lib/deep/x.c", "a neighbouring source tree");
                      F.Root.Write("src/lib/y.ocx", "and its control");
                      F.Link("program/up", "../..");
                      F.Link("program/here", ".");
                      F.InShare("x.ocx", "new x");
                  },
                  // Files match at every level of a mask: "*" takes the library at the root.
                  nullptr, {{"servintf.dll", {"library", Mode}}, {"x.ocx", {"new x", Mode}}}},
        // On the share a link within it is read like a folder; one leading out of it is refused,
        // neither copied from nor taken as lacking what lies behind it.
        TNameCase{"ShareLinkWithinTheShare", {"*\\*.bpl"},
                  [](const TFolders& F) {
                      F.InShare("modules/a.bpl", "new a");
                      F.Link("share/alias", "modules");
                  },
                  nullptr,
                  {{"alias/a.bpl", {"new a", Mode}}, {"modules/a.bpl", {"new a", Mode}}, {"servintf.dll", {"library", Mode}}}},
        TNameCase{"ShareLinkLeadingOutOfTheShare", {"*\\*.bpl"},
                  [](const TFolders& F) {
                      F.Root.Write("foreign/secret.bpl", "not the client's");
                      F.Link("share/modules", F.Root.FilePath("foreign"));
                      F.InProgram("modules/a.bpl", "old a");
                  },
                  "Ссылка %1/modules ведёт за пределы папки %1.", {}}),
    [](const testing::TestParamInfo<TNameCase>& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
