/*
 * Tests the COM-style layer: TComPtr reference counting, TComObject answering queries for the
 * interfaces it lists, GetClassFactory and its factory, and GUID text handling. It also tests
 * EOleSysError with OleCheck, the ELF section reader and type libraries. UPDATER_TYPE_LIBRARY puts
 * a declaration into this test program's own ELF file, which the reader and LoadTypeLibrary open
 * through /proc/self/exe. The global Alive counts live TCounter objects, so each test can check
 * that every reference was released.
 */
#include "platform/ComErrors.h"
#include "platform/ComGuid.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/ElfSection.h"
#include "platform/TypeLibrary.h"
#include "platform/TypeLibraryDecl.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QFile>

#include <gtest/gtest.h>

// This test program carries a type library of its own, so the reader meets a real ELF file.
UPDATER_TYPE_LIBRARY("SelfTest",
                     "CoClass=Probe {11111111-2222-3333-4444-555555555555}\n"
                     "Interface=IProbe {11111111-2222-3333-4444-666666666666}\n");

namespace {

// Each interface carries its IID as a constant, which the factory and Query use to pick it.
struct ICounter : IUnknown {
    static constexpr TGUID IID = MakeGuid("0C0C0C0C-0000-0000-0000-000000000001");
    virtual int Next() = 0;
};

struct INamed : IUnknown {
    static constexpr TGUID IID = MakeGuid("0C0C0C0C-0000-0000-0000-000000000002");
    virtual int Id() = 0;
};

// Not in TCounter's list, so a query for it takes the E_NOINTERFACE path.
struct INotOffered : IUnknown {
    static constexpr TGUID IID = MakeGuid("0C0C0C0C-0000-0000-0000-000000000003");
};

int Alive = 0;

// Offers ICounter and INamed; a Query for IUnknown also succeeds, as the first test shows.
class TCounter : public TComObject<ICounter, INamed> {
public:
    TCounter() { ++Alive; }
    ~TCounter() override { --Alive; }
    int Next() override { return ++FValue; }
    int Id() override { return 42; }

private:
    int FValue = 0;
};

// Also checks that a null out pointer gets E_POINTER. The factory pointer is released on return,
// leaving the counter as the only reference.
TComPtr<ICounter> NewCounter()
{
    TComPtr<ICounter> counter;
    EXPECT_EQ(GetClassFactory<TCounter>(&IClassFactory::IID, nullptr), E_POINTER);
    TComPtr<IClassFactory> factory;
    EXPECT_EQ(GetClassFactory<TCounter>(&IClassFactory::IID, factory.ReceiveVoid()), S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, ICounter::IID, counter.ReceiveVoid()), S_OK);
    return counter;
}

TEST(ComPtr, EveryReferenceIsGivenBackOnce)
{
    ASSERT_EQ(Alive, 0);
    {
        TComPtr<ICounter> first = NewCounter();
        ASSERT_TRUE(first);
        EXPECT_EQ(Alive, 1);
        TComPtr<ICounter> copy = first;
        TComPtr<ICounter> moved = std::move(copy);
        // A move leaves its source empty.
        EXPECT_FALSE(copy);
        EXPECT_EQ(moved->Next(), 1);
        // moved and first share one object, so the counter goes on from 1 to 2.
        EXPECT_EQ(first->Next(), 2);

        HRESULT result = S_OK;
        TComPtr<INamed> named = first.Query<INamed>(&result);
        EXPECT_EQ(result, S_OK);
        ASSERT_TRUE(named);
        EXPECT_EQ(named->Id(), 42);
        TComPtr<IUnknown> unknown = named.Query<IUnknown>();
        EXPECT_TRUE(unknown);
        // A refused query returns an empty pointer and reports E_NOINTERFACE.
        EXPECT_FALSE(first.Query<INotOffered>(&result));
        EXPECT_EQ(result, E_NOINTERFACE);

        first = nullptr;
        moved.Reset();
        named = named;
        // named and unknown still hold the object, and assigning named to itself kept its
        // reference.
        EXPECT_EQ(Alive, 1);

        // A reference handed out and taken back by another pointer is still given back once.
        TComPtr<IUnknown> again = TComPtr<IUnknown>::Adopt(unknown.Detach());
        EXPECT_FALSE(unknown);
        TComPtr<IUnknown> shared = TComPtr<IUnknown>::Share(again.Get());
        again.Reset();
        named.Reset();
        EXPECT_EQ(Alive, 1);
    }
    EXPECT_EQ(Alive, 0);
}

TEST(ComPtr, FactoryRefusesAggregationAndUnknownInterfaces)
{
    TComPtr<IClassFactory> factory;
    ASSERT_EQ(GetClassFactory<TCounter>(&IClassFactory::IID, factory.ReceiveVoid()), S_OK);
    TComPtr<IUnknown> object;
    TComPtr<ICounter> outer = NewCounter();
    // A non-null outer object is refused with CLASS_E_NOAGGREGATION.
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IUnknown::IID, object.ReceiveVoid()), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, INotOffered::IID, object.ReceiveVoid()), E_NOINTERFACE);
    // A refused creation leaves the out pointer empty.
    EXPECT_FALSE(object);
    outer.Reset();
    // No object survives the refused creations, and releasing outer frees its counter.
    EXPECT_EQ(Alive, 0);
}

struct GuidCase {
    const char* Text;
    bool Valid;
};

class GuidText : public testing::TestWithParam<GuidCase> {};

// Only a braced form with hex digits and dashes at the exact places is read. Lower case is
// accepted, and GUIDToString writes the result back in upper case.
TEST_P(GuidText, ReadsOnlyTheStandardForm)
{
    TGUID guid{};
    EXPECT_EQ(TryStringToGUID(GetParam().Text, guid), GetParam().Valid);
    if (GetParam().Valid) {
        EXPECT_EQ(GUIDToString(guid), QString::fromLatin1(GetParam().Text).toUpper());
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, GuidText,
                         testing::Values(GuidCase{"{00000001-0000-0000-C000-000000000046}", true},
                                         GuidCase{"{a0b1c2d3-0001-4000-8000-00000000a001}", true},
                                         GuidCase{"00000001-0000-0000-C000-000000000046", false},
                                         GuidCase{"{00000001-0000-0000-C000-00000000004G}", false},
                                         GuidCase{"{00000001+0000-0000-C000-000000000046}", false},
                                         GuidCase{"{00000001-0000-0000-C000-0000000000461}", false},
                                         GuidCase{"", false}));

TEST(Guid, ConstantsAndTextAgree)
{
    EXPECT_EQ(GUIDToString(IClassFactory::IID), "{00000001-0000-0000-C000-000000000046}");
    // MakeGuid takes text without braces; GUIDToString adds braces and writes upper case.
    EXPECT_EQ(GUIDToString(MakeGuid("A0B1C2D3-0001-4000-8000-00000000a001")), "{A0B1C2D3-0001-4000-8000-00000000A001}");
    EXPECT_FALSE(IUnknown::IID == IClassFactory::IID);
}

TEST(OleErrors, CarryTheirResultCode)
{
    try {
        // A failure code makes OleCheck throw EOleSysError carrying the code and its known
        // message.
        OleCheck(CLASS_E_CLASSNOTAVAILABLE);
        FAIL() << "no error";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(e.Message(), "ClassFactory cannot supply requested class");
        EXPECT_EQ(e.ClassName(), "EOleSysError");
    }
    // S_FALSE counts as success, so OleCheck does not throw.
    EXPECT_NO_THROW(OleCheck(S_FALSE));
    // A code without a known text is written as "OLE error" and eight hex digits, and any text the
    // caller passes is used instead.
    EXPECT_EQ(EOleSysError(QString(), HRESULT(0x8000ABCD)).Message(), "OLE error 8000ABCD");
    EXPECT_EQ(EOleSysError("own text", E_FAIL).Message(), "own text");
}

TEST(ElfSection, ReadsASectionOfARealFileWithoutLoadingIt)
{
    QByteArray contents;
    QString reason;
    // The running test program carries the section that UPDATER_TYPE_LIBRARY put there; its text
    // begins with the header line and the Library line built from the macro's first argument.
    ASSERT_EQ(ReadElfSection("/proc/self/exe", ".updater_typelib", contents, &reason), TElfSectionResult::esOk)
        << reason.toStdString();
    EXPECT_TRUE(contents.startsWith("UPDATERTYPELIB 1\nLibrary=SelfTest\n"));
    EXPECT_EQ(ReadElfSection("/proc/self/exe", ".no_such_section", contents, &reason),
              TElfSectionResult::esNoSection);
    // A missing section leaves contents empty.
    EXPECT_TRUE(contents.isEmpty());
}

TEST(ElfSection, BrokenAndForeignFilesAreTold)
{
    TempFolder folder;
    QFile self("/proc/self/exe");
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    // The first 4096 bytes of a real ELF file are cut short, so the reader reports them as
    // esNotElf, the same as text and empty files.
    QByteArray head = self.read(4096);
    folder.Write("truncated.ocx", head);
    folder.Write("text.ocx", "not a plugin\n");
    folder.Write("empty.ocx", "");
    QByteArray contents;
    EXPECT_EQ(ReadElfSection(folder.FilePath("truncated.ocx"), ".updater_typelib", contents),
              TElfSectionResult::esNotElf);
    EXPECT_EQ(ReadElfSection(folder.FilePath("text.ocx"), ".updater_typelib", contents), TElfSectionResult::esNotElf);
    EXPECT_EQ(ReadElfSection(folder.FilePath("empty.ocx"), ".updater_typelib", contents), TElfSectionResult::esNotElf);
    // Only a file that cannot be opened gives esCannotOpen.
    EXPECT_EQ(ReadElfSection(folder.FilePath("missing.ocx"), ".updater_typelib", contents),
              TElfSectionResult::esCannotOpen);
}

TEST(TypeLibrary, LoadsTheDeclarationOfAFile)
{
    TTypeLibrary library = LoadTypeLibrary("/proc/self/exe");
    // Index -1 gives the library's name, and entries keep the order of their declaration.
    EXPECT_EQ(library.GetDocumentation(-1), "SelfTest");
    ASSERT_EQ(library.GetTypeInfoCount(), 2);
    EXPECT_EQ(library.GetTypeInfo(0).Kind, TTypeKind::tkCoClass);
    EXPECT_EQ(library.GetDocumentation(0), "Probe");
    EXPECT_EQ(GUIDToString(library.GetTypeInfo(0).Guid), "{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(library.GetTypeInfo(1).Kind, TTypeKind::tkInterface);
}

TEST(TypeLibrary, FileWithoutOneRaisesTheOleErrorNamingIt)
{
    TempFolder folder;
    QString path = folder.Write("x.ocx", "MZ not ours");
    try {
        LoadTypeLibrary(path);
        FAIL() << "loaded";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), TYPE_E_CANTLOADLIBRARY);
        // The message names the file in quotes, followed by a reason.
        EXPECT_TRUE(e.Message().startsWith("Error loading type library/DLL: \"" + path + "\": "))
            << e.Message().toStdString();
    }
}

class BrokenDeclaration : public testing::TestWithParam<const char*> {};

TEST_P(BrokenDeclaration, IsRefusedAsAWhole)
{
    // Each text is refused whole: empty, a wrong version, no Library line, two Library lines, a
    // short GUID, a missing or dotted name, a missing '=' or a space in the library name.
    EXPECT_THROW(TTypeLibrary::Parse(GetParam(), "lib.ocx"), EOleSysError);
}

INSTANTIATE_TEST_SUITE_P(Texts, BrokenDeclaration,
                         testing::Values("", "UPDATERTYPELIB 2\nLibrary=A\n",
                                         "UPDATERTYPELIB 1\nCoClass=S {11111111-2222-3333-4444-555555555555}\n",
                                         "UPDATERTYPELIB 1\nLibrary=A\nLibrary=B\n",
                                         "UPDATERTYPELIB 1\nLibrary=A\nCoClass=S {11111111-2222-3333-4444-55555555555}\n",
                                         "UPDATERTYPELIB 1\nLibrary=A\nCoClass={11111111-2222-3333-4444-555555555555}\n",
                                         "UPDATERTYPELIB 1\nLibrary=A\nCoClass=S.T {11111111-2222-3333-4444-555555555555}\n",
                                         "UPDATERTYPELIB 1\nLibrary=A\nCoClass S\n",
                                         "UPDATERTYPELIB 1\nLibrary=A B\n"));

} // namespace
