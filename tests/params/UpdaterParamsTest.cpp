/*
 * Tests parameter sets, mainly the global updater set that TUpdaterParams::Init creates and Done
 * removes. ParamsTest points the hives at temporary files, swaps the global RegPath for a test
 * prefix and zeroes the listener counters. TearDown calls Done before restoring RegPath and the
 * hives, so each test that calls Init starts from the stored values alone. The tests cover
 * defaults, the rule that combines the user's and the server's update kinds, writing only on
 * change, listeners, type conversion and error texts. They also cover Reset and Load through a
 * small subclass, the resource list XML and the merge of the connection ini.
 */
#include "RegistryFixture.h"
#include "common/AppGlobals.h"
#include "params/UpdaterParams.h"
#include "platform/Exceptions.h"
#include "support/QtPrinters.h"
#include "support/RaisedError.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The updater's values land under RegPath (set in SetUp) plus the section "Updater", without
// RegPath's leading backslash.
const QString UpdaterKey = QStringLiteral("Software\\Orvel\\Test\\Updater");

// These counters are globals shared by every test, so SetUp zeroes them.
int FirstCalls = 0;
int SecondCalls = 0;
void FirstListener()
{
    ++FirstCalls;
}
void SecondListener()
{
    ++SecondCalls;
}

// A set whose defaults can be made to fail, to see the mode restored.
class TTestParams : public TParams {
public:
    // When set, SetDefaults throws only after all three values are applied, so some defaults are
    // already in memory when Reset fails.
    bool FailDefaults = false;

protected:
    // The names are mixed in case and out of order: Names() returns "Alpha", "beta", "zeta", and
    // lookups such as "ZETA" or "alpha" still find them.
    void SetDefaults() override
    {
        SetValue(QStringLiteral("zeta"), 1);
        SetValue(QStringLiteral("Alpha"), QStringLiteral("a"));
        SetValue(QStringLiteral("beta"), true);
        if (FailDefaults)
            throw Exception(QStringLiteral("defaults failed"));
    }
};

class ParamsTest : public RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        FSavedRegPath = RegPath;
        // Writes land under this test prefix inside the redirected hive, and FSavedRegPath brings
        // the global back afterwards.
        RegPath = QStringLiteral("\\Software\\Orvel\\Test\\");
        FirstCalls = SecondCalls = 0;
    }
    void TearDown() override
    {
        // Done has to run while RegPath and the hives still point at the test files, and before
        // the next test calls Init.
        TUpdaterParams::Done();
        RegPath = FSavedRegPath;
        RegistryFixture::TearDown();
    }

    QString FSavedRegPath;
};

} // namespace

TEST_F(ParamsTest, AFreshProfileHasTheDefaultsAndNoStoredValues)
{
    TUpdaterParams::Init();
    // _UpdateKind is the stored user kind and UpdateKind the kind in effect; they agree while no
    // server is taken.
    EXPECT_EQ(UpdaterParams->_UpdateKind(), 3);
    EXPECT_EQ(UpdaterParams->UpdateKind(), 3);
    EXPECT_EQ(UpdaterParams->ServerUpdateKind(), 1);
    EXPECT_EQ(UpdaterParams->CheckUpdate(), 1);
    EXPECT_EQ(UpdaterParams->Path(), "");
    EXPECT_EQ(UpdaterParams->ExPathes(), "");
    EXPECT_FALSE(UpdaterParams->isTakedServer);
    EXPECT_EQ(UpdaterParams->ConnectionIni, "");
    EXPECT_EQ(UpdaterParams->CurrentSection(), "Updater");
    // Init loads without writing, so the updater key holds no values yet.
    EXPECT_TRUE(User().ValueNames(UpdaterKey).isEmpty());
    EXPECT_EQ(UpdaterParams->Names(), (QStringList{"CheckUpdate", "ExPathes", "Path", "ServerUpdateKind", "UpdateKind"}));
}

// When isTakedServer is set and the user's kind is 3, UpdateKind returns ServerUpdateKind (1 here,
// 4 later). Any other user kind wins, as 2 does while the server's kind is 4.
TEST_F(ParamsTest, TheServersKindAppliesWhileTheUserLeavesKindThree)
{
    TUpdaterParams::Init();
    UpdaterParams->SetServerUpdateKind(1);
    UpdaterParams->SetPath(QStringLiteral("/mnt/share/client"));
    UpdaterParams->isTakedServer = true;
    EXPECT_EQ(UpdaterParams->UpdateKind(), 1);
    // Path differs from its default "", so the setter stores it as text at once.
    EXPECT_EQ(User().FindValue(UpdaterKey, QStringLiteral("Path"))->Text, "/mnt/share/client");
    // ServerUpdateKind 1 equals its default: setting it changed nothing, so nothing was written.
    EXPECT_EQ(User().FindValue(UpdaterKey, QStringLiteral("ServerUpdateKind")), nullptr);

    UpdaterParams->SetServerUpdateKind(4);
    UpdaterParams->Set_UpdateKind(2);
    EXPECT_EQ(UpdaterParams->UpdateKind(), 2);

    // The next process reads back what was stored; the server's flag starts afresh.
    TUpdaterParams::Done();
    // isTakedServer is a plain field, not a stored parameter, so it comes back false after Done
    // and Init.
    TUpdaterParams::Init();
    EXPECT_EQ(UpdaterParams->_UpdateKind(), 2);
    EXPECT_EQ(UpdaterParams->ServerUpdateKind(), 4);
    EXPECT_EQ(UpdaterParams->Path(), "/mnt/share/client");
    EXPECT_FALSE(UpdaterParams->isTakedServer);
    UpdaterParams->Set_UpdateKind(3);
    EXPECT_EQ(UpdaterParams->UpdateKind(), 3);
    UpdaterParams->isTakedServer = true;
    EXPECT_EQ(UpdaterParams->UpdateKind(), 4);
}

TEST_F(ParamsTest, SettingTheCurrentValueWritesAndNotifiesNothing)
{
    TUpdaterParams::Init();
    UpdaterParams->addListener(QStringLiteral("path"), FirstListener);
    // "path" and "Path" add the same function twice, yet one change calls it once. Registration
    // ignores case and does not duplicate a listener.
    UpdaterParams->addListener(QStringLiteral("Path"), FirstListener);
    UpdaterParams->addListener(QStringLiteral("Path"), SecondListener);
    UpdaterParams->SetPath(QString());
    EXPECT_EQ(FirstCalls, 0);
    // Either the user file does not exist yet or it holds no Path value; both mean nothing was
    // written.
    EXPECT_FALSE(QFile::exists(UserFile()) && User().FindValue(UpdaterKey, QStringLiteral("Path")));

    UpdaterParams->SetPath(QStringLiteral("x"));
    EXPECT_EQ(FirstCalls, 1);
    EXPECT_EQ(SecondCalls, 1);
    // Removing FirstListener under "Path" stops all its calls, while SecondListener keeps being
    // called.
    UpdaterParams->removeListener(QStringLiteral("Path"), FirstListener);
    UpdaterParams->SetPath(QStringLiteral("y"));
    EXPECT_EQ(FirstCalls, 1);
    EXPECT_EQ(SecondCalls, 2);
}

TEST_F(ParamsTest, ValuesKeepTheTypeOfTheirParameter)
{
    TUpdaterParams::Init();
    // A text for an integer parameter is converted, compared and stored as a number.
    UpdaterParams->SetValue(QStringLiteral("UpdateKind"), QStringLiteral("3"));
    // "3" becomes the number 3, which equals the default, so no value is stored.
    EXPECT_EQ(User().FindValue(UpdaterKey, QStringLiteral("UpdateKind")), nullptr);
    UpdaterParams->SetValue(QStringLiteral("UpdateKind"), QStringLiteral("4"));
    EXPECT_EQ(User().FindValue(UpdaterKey, QStringLiteral("UpdateKind"))->Type, TSettingsValueType::svInteger);
    EXPECT_EQ(UpdaterParams->_UpdateKind(), 4);
    // Text that is not a number raises EConvertError instead of being stored.
    EXPECT_THROW(UpdaterParams->SetValue(QStringLiteral("UpdateKind"), QStringLiteral("four")), EConvertError);
}

TEST_F(ParamsTest, FailureMessages)
{
    // A set that is only constructed, with no Init, Reset or Load, has no parameters, so even Path
    // is unknown to GetValue and addListener.
    TUpdaterParams params;
    EXPECT_EQ(MessageOf([&] { params.GetValue(QStringLiteral("Path")); }), "Параметр Path не найден");
    EXPECT_EQ(MessageOf([&] { params.addListener(QStringLiteral("Nope"), FirstListener); }), "Параметр Nope не найден");
    // "Big" is not a parameter, yet the error concerns the value's type; int64, double and
    // byte-array values are each refused on their type.
    EXPECT_EQ(MessageOf([&] { params.SetValue(QStringLiteral("Big"), QVariant::fromValue(qint64(1))); }),
              "Параметр int64 пока не обрабатывается");
    EXPECT_EQ(MessageOf([&] { params.SetValue(QStringLiteral("Real"), 1.5); }), "Неверный тип параметра");
    EXPECT_EQ(MessageOf([&] { params.SetValue(QStringLiteral("Bytes"), QByteArray("x")); }), "Неверный тип параметра");
}

TEST_F(ParamsTest, ResetRestoresTheModeAndLoadReadsStoredValues)
{
    TTestParams params;
    // Reset applies the defaults in memory only; the Params key stays empty.
    params.Reset();
    EXPECT_EQ(params.Names(), (QStringList{"Alpha", "beta", "zeta"}));
    EXPECT_EQ(params.Mode(), mdNormal);
    EXPECT_TRUE(User().ValueNames(QStringLiteral("Software\\Orvel\\Test\\Params")).isEmpty());

    // The names are given in other cases and still update the three stored parameters, which a
    // second set then loads back.
    params.SetValue(QStringLiteral("ZETA"), 5);
    params.SetValue(QStringLiteral("beta"), false);
    params.SetValue(QStringLiteral("alpha"), QStringLiteral("stored"));

    TTestParams other;
    other.Load();
    EXPECT_EQ(other.GetValue(QStringLiteral("zeta")).toInt(), 5);
    EXPECT_EQ(other.GetValue(QStringLiteral("Beta")).toBool(), false);
    EXPECT_EQ(other.GetValue(QStringLiteral("Alpha")).toString(), "stored");

    other.FailDefaults = true;
    // The throw from SetDefaults reaches the caller, yet Mode is back at mdNormal.
    EXPECT_THROW(other.Reset(), Exception);
    EXPECT_EQ(other.Mode(), mdNormal);
    // The defaults applied before the failure stay in memory only.
    EXPECT_EQ(other.GetValue(QStringLiteral("zeta")).toInt(), 1);
    // The store still holds 5, while memory holds the default 1 set before the throw.
    EXPECT_EQ(User().FindValue(QStringLiteral("Software\\Orvel\\Test\\Params"), QStringLiteral("zeta"))->Number, 5);
}

TEST_F(ParamsTest, BuiltInResourceListNamesTheRequiredResources)
{
    TUpdaterParams params;
    IXMLNode root;
    // GetResData parses the built-in ResData text into root; that text is a single line with no
    // line breaks.
    params.GetResData(root);
    EXPECT_EQ(root.NodeName(), "RESOURCELIST");
    EXPECT_EQ(root.GetAttribute(u"CAPTION").toString(), "Список ресурсов");
    // GetResNames lists the NAME of each entry whose REQUIRED is "1"; here those are UPDATER and
    // CLIENT.
    EXPECT_EQ(TUpdaterParams::GetResNames(root), (QStringList{"UPDATER", "CLIENT"}));
    EXPECT_TRUE(params.ResData.contains(QStringLiteral("<ITEM PATH=\"MAINCONTROLLER.EXE\"/>")));
    EXPECT_FALSE(params.ResData.contains(u'\n'));

    QStringList masks;
    // Gathers each ITEM's PATH in document order across all resources.
    for (const IXMLNode& resource : XMLPr::ChildElements(XMLPr::GetChild(root, QStringLiteral("RESOURCE"))))
        for (const IXMLNode& item : XMLPr::ChildElements(XMLPr::GetChild(resource, QStringLiteral("ITEM"))))
            masks << XMLPr::GetAttr(item, QStringLiteral("PATH")).toString();
    EXPECT_EQ(masks, (QStringList{"*.INI", "UPDATER.EXE", "MAINCONTROLLER.EXE", "*.OCX", "KILLCACHE.BAT", "*.BPL"}));
}

TEST_F(ParamsTest, ResourceNamesFromAServerList)
{
    IXMLNode root = XMLPr::LoadRoot(QStringLiteral(
        "<RESOURCELIST><resource><A NAME=\"one\" REQUIRED=\"1\"/><B NAME=\"two\" REQUIRED=\"0\"/>"
        "<C NAME=\"three\"/><D NAME=\"four\" REQUIRED=\"1\"/></resource></RESOURCELIST>"));
    // The element names A to D do not matter. B has REQUIRED="0" and C has none, so neither is
    // counted.
    EXPECT_EQ(TUpdaterParams::GetResNames(root), (QStringList{"one", "four"}));
    // A root with no resource element gives an empty list, not an error.
    EXPECT_TRUE(TUpdaterParams::GetResNames(XMLPr::LoadRoot(QStringLiteral("<R/>"))).isEmpty());
    EXPECT_EQ(MessageOf([] {
                  // A required entry without NAME raises the XMLPr error naming the element.
                  TUpdaterParams::GetResNames(XMLPr::LoadRoot(QStringLiteral("<R><RESOURCE><X REQUIRED=\"1\"/></RESOURCE></R>")));
              }),
              "XMLPr: XML node \"X\" has no attribute \"NAME\"");

    TUpdaterParams params;
    params.ResData = QStringLiteral("no xml at all");
    IXMLNode data;
    // Text that is not XML raises a format error that quotes the text after two carriage returns.
    EXPECT_EQ(MessageOf([&] { params.GetResData(data); }), "XML format error: root not found!\r\rno xml at all");
}

TEST_F(ParamsTest, ConnectionIniIsMergedOverTheClientsIniInMemory)
{
    const QByteArray original = "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=http://main/\r\nHttpLib=INDY\r\n";
    const QString savedIni = IniFileName;
    // The global IniFileName is pointed at a file in the fixture folder and set back at the end.
    IniFileName = FFolder.Write(QStringLiteral("Qeb2Clnt.ini"), original);
    TUpdaterParams params;

    // With an empty ConnectionIni the client's ini comes back as it is.
    TMemIniFile unchanged = params.CreateConnectionIniFile();
    EXPECT_EQ(unchanged.ReadSections(), (QStringList{"SERVER", "HTTP"}));
    EXPECT_EQ(unchanged.ReadString(QStringLiteral("HTTP"), QStringLiteral("URL")), "http://main/");

    // Section and key names in lower case still override the ini's own, so [http] url replaces
    // HTTP/URL.
    params.ConnectionIni = QStringLiteral("[http]\nurl=http://update/\n[CORBA]\nServer=x\n");
    TMemIniFile merged = params.CreateConnectionIniFile();
    // Keys the text does not mention, such as HttpLib, are kept, and new sections such as CORBA
    // are added.
    EXPECT_EQ(merged.ReadString(QStringLiteral("HTTP"), QStringLiteral("URL")), "http://update/");
    EXPECT_EQ(merged.ReadString(QStringLiteral("HTTP"), QStringLiteral("HttpLib")), "INDY");
    EXPECT_EQ(merged.ReadString(QStringLiteral("CORBA"), QStringLiteral("Server")), "x");
    // The merge happens in memory only; the file on disk is unchanged byte for byte.
    EXPECT_EQ(FFolder.Read(QStringLiteral("Qeb2Clnt.ini")), original);
    IniFileName = savedIni;
}
