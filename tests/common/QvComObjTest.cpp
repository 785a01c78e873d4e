/*
 * Tests creation of COM-style objects from plugin libraries without a system registry.
 * RegisterLibraryClasses and RegisterLibrariesInFolder record the component classes each plugin
 * exposes, filling the name-to-class and class-to-library maps that FindClassID and
 * FindClassLibrary query. CreateComObjectByName, CreateComObjectByClassID and
 * CreateComObjectFromLibrary then load the library and create the object, wrapping any failure in
 * a message that names the library and the class. The maps are process-wide, so tests that
 * register other files register SrvLib.ocx again at the end.
 */
#include "common/QvComObj.h"
#include "platform/ComErrors.h"
#include "plugins/SrvLibInterfaces.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

const QString PluginFolder = QStringLiteral(TEST_PLUGIN_DIR);
const QString SrvLibPath = PluginFolder + "/SrvLib.ocx";
const QString NoFactoryPath = PluginFolder + "/NoFactory.ocx";

QString Wrapped(const QString& AMessage, const QString& ALibrary, const QString& AClassID)
{
    // The expected wrapped text: a fixed heading, two CRs, the original message, then the library
    // and the class, each after a CR.
    return "Ошибка при создании COM-объекта:\r\r" + AMessage + "\r\rБиблиотека: " + ALibrary + "\rКласс: " + AClassID;
}

TEST(QvComObj, CreatesAClassByNameFromThePluginWithoutAnyRegistry)
{
    RegisterLibraryClasses(SrvLibPath);
    // Names are matched regardless of case.
    TComPtr<IUnknown> object = CreateComObjectByName("srvlib.session");
    ASSERT_TRUE(object);
    TComPtr<ISession> session = object.Query<ISession>();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->Add(2, 3), 5);
    // LiveObjects counts the plugin module's objects that are still alive, so it drops when
    // references are reset.
    EXPECT_EQ(session->LiveObjects(), 1);

    // The second class of the same plugin, by another spelling of its name.
    TComPtr<ISession> admin = CreateComObjectByName("SrvLib.ADMIN").Query<ISession>();
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->Add(2, 3), 6);
    EXPECT_EQ(admin.Query<IAdmin>()->Level(), 7);
    EXPECT_EQ(session->LiveObjects(), 2);
    admin.Reset();
    object.Reset();
    EXPECT_EQ(session->LiveObjects(), 1);
}

TEST(QvComObj, RecordsOnlyTheComponentClasses)
{
    RegisterLibraryClasses(SrvLibPath);
    EXPECT_EQ(FindClassID("SRVLIB.SESSION"), SrvLibClass::Session);
    EXPECT_TRUE(ClassIDsByName().contains("SRVLIB.REFUSED"));
    // Interface names are not recorded as classes, only the creatable components.
    EXPECT_FALSE(ClassIDsByName().contains("SRVLIB.ISESSION"));
    QString path;
    EXPECT_TRUE(FindClassLibrary(SrvLibClass::Admin, path));
    EXPECT_EQ(path, SrvLibPath);
    EXPECT_FALSE(FindClassLibrary(MakeGuid("99999999-0000-0000-0000-000000000000"), path));
    // A failed lookup also empties the output path.
    EXPECT_EQ(path, QString());
}

TEST(QvComObj, UnknownNameOrClassIsNotRegistered)
{
    try {
        FindClassID("NoSuch.Thing");
        FAIL() << "found";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.Message(), "Класс NoSuch.Thing не зарегистрирован.");
    }
    try {
        CreateComObjectByClassID(MakeGuid("99999999-abcd-0000-0000-000000000000"));
        FAIL() << "created";
    } catch (const EOleSysError& e) {
        // The class ID appears in braces and in upper case.
        EXPECT_EQ(e.Message(), "Класс {99999999-ABCD-0000-0000-000000000000} не зарегистрирован.");
    }
}

struct CreationFailure {
    const char* Title;
    TGUID ClassID;
    QString Library;
    // CreationFailure cases with an empty Message are checked only by the wrapped text's start and
    // end.
    QString Message;      // the message before wrapping; empty: only its start is checked
    QString ClassName;
    // OleCode is compared only when the caught exception is an EOleSysError.
    HRESULT OleCode;      // for EOleSysError
};

void PrintTo(const CreationFailure& ACase, std::ostream* AOut)
{
    *AOut << ACase.Title;
}

class CreationFailures : public testing::TestWithParam<CreationFailure> {};

TEST_P(CreationFailures, KeepTheirClassAndNameLibraryAndClass)
{
    const CreationFailure& c = GetParam();
    RegisterLibraryClasses(SrvLibPath);
    RegisterLibraryClasses(NoFactoryPath);
    try {
        CreateComObjectFromLibrary(c.ClassID, c.Library);
        FAIL() << "created";
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), c.ClassName);
        QString tail = "\r\rБиблиотека: " + c.Library + "\rКласс: " + GUIDToString(c.ClassID);
        EXPECT_TRUE(e.Message().startsWith("Ошибка при создании COM-объекта:\r\r")) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().endsWith(tail)) << e.Message().toStdString();
        if (!c.Message.isEmpty()) {
            EXPECT_EQ(e.Message(), Wrapped(c.Message, c.Library, GUIDToString(c.ClassID)));
        }
        // A missing library or a missing DllGetClassObject raises EOSError, which has no OLE code
        // to compare.
        if (auto* ole = dynamic_cast<const EOleSysError*>(&e)) {
            EXPECT_EQ(ole->ErrorCode(), c.OleCode);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreationFailures,
    testing::Values(
        CreationFailure{"factory refuses the class", SrvLibClass::Refused, SrvLibPath,
                        "Не найдена подходящая class factory. Возможно, класс неправильно зарегистрирован",
                        "EOleSysError", CLASS_E_CLASSNOTAVAILABLE},
        CreationFailure{"factory cannot make the object", SrvLibClass::Failing, SrvLibPath,
                        "Not enough memory resources are available to complete this operation", "EOleSysError",
                        E_OUTOFMEMORY},
        CreationFailure{"library without DllGetClassObject", SrvLibClass::Ghost, NoFactoryPath, "", "EOSError", 0},
        CreationFailure{"library that does not exist", SrvLibClass::Session, PluginFolder + "/Missing.ocx", "",
                        "EOSError", 0}));

TEST(QvComObj, CreationByNameGoesThroughTheSameWrapping)
{
    RegisterLibraryClasses(NoFactoryPath);
    try {
        CreateComObjectByName("empty.ghost");
        FAIL() << "created";
    } catch (const EOSError& e) {
        EXPECT_TRUE(e.Message().contains("DllGetClassObject")) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().endsWith("\rКласс: {A0B1C2D3-0005-4000-8000-00000000A005}"));
    }
}

TEST(QvComObj, FileThatIsNoPluginRegistersNothing)
{
    TempFolder folder;
    QString path = folder.Write("Fake.ocx", "MZ\x90\0 not a plugin");
    // Copies of both maps taken before the failed call show that a failed registration leaves them
    // unchanged.
    auto names = ClassIDsByName();
    auto libraries = LibrariesByClassID();
    try {
        RegisterLibraryClasses(path);
        FAIL() << "registered";
    } catch (const EOleSysError& e) {
        // A file that is not a plugin fails with TYPE_E_CANTLOADLIBRARY, and the message names
        // that file.
        EXPECT_EQ(e.ErrorCode(), TYPE_E_CANTLOADLIBRARY);
        EXPECT_TRUE(e.Message().contains(path)) << e.Message().toStdString();
    }
    EXPECT_EQ(ClassIDsByName(), names);
    EXPECT_EQ(LibrariesByClassID(), libraries);
}

TEST(QvComObj, LaterRegistrationReplacesTheLibrary)
{
    TempFolder folder;
    QString copy = folder.FilePath("SrvLibCopy.ocx");
    ASSERT_TRUE(QFile::copy(SrvLibPath, copy));
    RegisterLibraryClasses(SrvLibPath);
    RegisterLibraryClasses(copy);
    QString path;
    ASSERT_TRUE(FindClassLibrary(SrvLibClass::Session, path));
    EXPECT_EQ(path, copy);
    // The copy is a module of its own, with its own count of live objects.
    TComPtr<ISession> fromCopy = CreateComObjectByName("SRVLIB.SESSION").Query<ISession>();
    ASSERT_TRUE(fromCopy);
    TComPtr<ISession> fromOriginal = CreateComObjectFromLibrary(SrvLibClass::Session, SrvLibPath).Query<ISession>();
    // Each module counts only its own objects, so each sees a count of 1.
    EXPECT_EQ(fromCopy->LiveObjects(), 1);
    EXPECT_EQ(fromOriginal->LiveObjects(), 1);
    // Registering the original again restores the maps other tests expect.
    RegisterLibraryClasses(SrvLibPath);
}

TEST(QvComObj, FolderRegistrationTakesEveryMatchingFileByItsFoldersPath)
{
    TempFolder folder;
    QDir().mkpath(folder.FilePath("sub"));
    ASSERT_TRUE(QFile::copy(SrvLibPath, folder.FilePath("Upper.OCX")));
    ASSERT_TRUE(QFile::copy(SrvLibPath, folder.FilePath("sub/Inner.ocx")));
    folder.Write("notes.txt", "not a plugin, not matched");

    // A doubled trailing slash in the folder is tolerated, and the session class resolves to
    // Upper.OCX, so "*.ocx" matches the upper-case extension.
    RegisterLibrariesInFolder(folder.Path() + "//", "*.ocx");
    QString path;
    ASSERT_TRUE(FindClassLibrary(SrvLibClass::Session, path));
    EXPECT_EQ(path, folder.FilePath("Upper.OCX"));

    // A mask may name a subfolder, and a backslash there is read as a folder separator.
    RegisterLibrariesInFolder(folder.Path(), "sub\\*.ocx");
    ASSERT_TRUE(FindClassLibrary(SrvLibClass::Session, path));
    EXPECT_EQ(path, folder.FilePath("sub/Inner.ocx"));
    EXPECT_TRUE(CreateComObjectByName("srvlib.session"));

    folder.Write("sub/Broken.ocx", "not a plugin");
    // One broken file among the matches makes the whole folder registration raise.
    EXPECT_THROW(RegisterLibrariesInFolder(folder.Path(), "sub/*.ocx"), EOleSysError);
    RegisterLibraryClasses(SrvLibPath);
}

} // namespace
