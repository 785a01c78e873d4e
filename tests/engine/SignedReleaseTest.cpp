// Signed releases on the client's side: the decision over a compare result and a manifest,
// then whole updates from the real server and from a shared folder signed by the real signing
// step with keys the openssl tool made. Every refusal leaves the program folder wholly old.

#include "common/ENError.h"
#include "engine/SignedRelease.h"
#include "engine/UpdateFromServer.h"
#include "engine/UpdateFromShare.h"
#include "files/UpdaterTransaction.h"
#include "platform/SettingsStore.h"

#include "engine/RemoteUpdateFixture.h"
#include "support/LoopbackHttpServer.h"
#include "support/PublisherKey.h"
#include "support/QtPrinters.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <functional>
#include <zlib.h>

namespace {

const QString Refused = QStringLiteral("Обновление не подписано издателем: ");
const QStringList Required{QStringLiteral("UPDATER"), QStringLiteral("CLIENT")};

QByteArray Sha(const QByteArray& AData)
{
    return QCryptographicHash::hash(AData, QCryptographicHash::Sha256);
}

QDateTime Utc(const char* AText)
{
    return QDateTime::fromString(QString::fromLatin1(AText), Qt::ISODate);
}

// The current user's settings in a file of the test's own.
class PrivateSettings {
public:
    PrivateSettings() { TSettingsStore::SetHiveFileName(TSettingsHive::shCurrentUser, FFolder.FilePath("user.store")); }
    ~PrivateSettings() { TSettingsStore::SetHiveFileName(TSettingsHive::shCurrentUser, QString()); }

private:
    TempFolder FFolder;
};

// The program folder's ini with the publisher's key, as an administrator writes it.
void ConfigureKey(const QString& AProgram, const QString& AKey)
{
    WriteTestFile(AProgram, "Qeb2Clnt.ini",
        ("[SERVER]\nServerMode=HTTP\nUpdateSigningKey=" + AKey + "\n[HTTP]\nURL=mine\n").toUtf8(), 0600);
}

bool IsReleaseFile(const QString& AKey)
{
    return Release::IsReleaseFileName(AKey);
}

// ---------------------------------------------------------------------------------------------
// The decision alone.

class ReleaseDecision : public testing::Test {
protected:
    void SetUp() override
    {
        Manifest.Time = Utc("2026-12-15T12:00:00Z");
        Manifest.Expires = Utc("2026-12-15T12:00:00Z").addYears(100);
        Manifest.Resources = RemoteResourceList();
        Manifest.Files.push_back({QStringLiteral("core.bpl"), 4, Sha("core")});
        Manifest.Files.push_back({QStringLiteral("forms\\main.bpl"), 4, Sha("main")});
        Input.Manifest = Manifest.Serialize();
        Input.Signature = SignRelease(Input.Manifest, Publisher.PrivateKeyFile());
        Input.PublicKey = Publisher.PublicKeyBase64();
        Input.ResNames = Required;
        Input.HashesAnnounced = true;
        Input.Steps = {{true, "core.bpl", QString::fromLatin1(Sha("core").toHex())},
            {true, "FORMS\\Main.bpl", QString::fromLatin1(Sha("main").toHex().toUpper())},
            {false, "stray.bpl", QString()}, {false, "forms\\stray.bpl", QString()}};
    }

    TempFolder Keys;
    PublisherKey Publisher{Keys.Path()};
    TReleaseManifest Manifest;
    TReleaseCheckInput Input;
};

TEST_F(ReleaseDecision, TableOfReleasesAndWhatTheyAsk)
{
    const PublisherKey stranger(Keys.Path(), QStringLiteral("stranger.pem"));
    struct Case {
        const char* What;
        std::function<void(TReleaseCheckInput&)> Change;
        const char* Reason; // empty: allowed
    };
    const Case cases[] = {
        {"the signed release as the server hands it out", [](TReleaseCheckInput&) {}, ""},
        {"the share's form: no hashes announced", [](TReleaseCheckInput& I) {
             I.HashesAnnounced = false;
             for (TReleaseStep& step : I.Steps)
                 step.Sha256Hex.clear();
         }, ""},
        {"the release applied last, once more", [](TReleaseCheckInput& I) { I.LastApplied = Utc("2026-12-15T12:00:00Z"); }, ""},
        {"no manifest", [](TReleaseCheckInput& I) { I.Manifest.clear(); }, "описание выпуска не найдено"},
        {"signed by another key", [&](TReleaseCheckInput& I) { I.Signature = SignRelease(I.Manifest, stranger.PrivateKeyFile()); },
            "подпись описания выпуска не подтверждается ключом издателя"},
        {"no signature", [](TReleaseCheckInput& I) { I.Signature.clear(); }, "не подтверждается"},
        {"a size changed after signing", [](TReleaseCheckInput& I) { I.Manifest.replace("file 4 ", "file 5 "); }, "не подтверждается"},
        {"a key that is no key", [](TReleaseCheckInput& I) { I.PublicKey = "c2VjcmV0"; }, "не является открытым ключом Ed25519"},
        {"a signed text that is no manifest", [&](TReleaseCheckInput& I) {
             I.Manifest = "signed, but no manifest\n";
             I.Signature = SignRelease(I.Manifest, Publisher.PrivateKeyFile());
         }, "описание выпуска повреждено"},
        {"a copy the release does not hold", [](TReleaseCheckInput& I) { I.Steps.append({true, "extra.bpl", QString()}); },
            "файла extra.bpl нет в описании выпуска"},
        {"a name that would forge a log line", [](TReleaseCheckInput& I) { I.Steps.append({true, "a\n01.01.2027 ok.bpl", QString()}); },
            "файла a%0A01.01.2027 ok.bpl нет в описании выпуска"},
        {"a copy with another hash", [](TReleaseCheckInput& I) { I.Steps[0].Sha256Hex = QString::fromLatin1(Sha("other").toHex()); },
            "SHA-256 файла core.bpl не совпадает"},
        {"a copy without a hash from the server", [](TReleaseCheckInput& I) { I.Steps[0].Sha256Hex.clear(); },
            "SHA-256 файла core.bpl не совпадает"},
        {"a delete of a file the release holds", [](TReleaseCheckInput& I) { I.Steps.append({false, "CORE.BPL", QString()}); },
            "файл CORE.BPL входит в выпуск"},
        {"a delete outside every mask", [](TReleaseCheckInput& I) { I.Steps.append({false, "notes.txt", QString()}); },
            "файл notes.txt не относится к ресурсам выпуска"},
        {"a delete of a resource not asked for", [](TReleaseCheckInput& I) { I.Steps.append({false, "Qeb2Clnt.ini", QString()}); },
            "файл Qeb2Clnt.ini не относится к ресурсам выпуска"},
        {"older than the release applied last", [](TReleaseCheckInput& I) { I.LastApplied = Utc("2026-12-15T12:00:01Z"); },
            "выпуск от 2026-12-15 12:00:00 UTC старше установленного ранее выпуска от 2026-12-15 12:00:01 UTC"},
    };
    for (const Case& c : cases) {
        TReleaseCheckInput input = Input;
        c.Change(input);
        TReleaseManifest checked;
        const QString reason = CheckSignedRelease(input, checked);
        if (*c.Reason == 0) {
            EXPECT_EQ(reason, QString()) << c.What;
            EXPECT_EQ(checked.Files.size(), 2u) << c.What;
        } else {
            EXPECT_TRUE(reason.contains(QString::fromUtf8(c.Reason))) << c.What << ": " << reason.toStdString();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Whole updates from the real server.

class SignedServerRelease : public RemoteUpdateFixture {
protected:
    void SetUp() override
    {
        RemoteUpdateFixture::SetUp();
        ConfigureKey(Program.Path(), Publisher.PublicKeyBase64());
    }

    void Sign(const char* ATime = "2026-12-15T12:00:00Z", const QString& AKeyFile = QString())
    {
        QString output;
        ASSERT_EQ(RunSigningStep(Reference.Path(), AKeyFile.isEmpty() ? Publisher.PrivateKeyFile() : AKeyFile,
                      {"--resources", ResourcesFile(), "--release-time", ATime}, &output),
            0)
            << output.toStdString();
    }

    QString ResourcesFile() { return Config.Write(QStringLiteral("resources.xml"), RemoteResourceList().toUtf8()); }

    void EditManifest(const std::function<void(QByteArray&)>& AEdit)
    {
        QByteArray text = Reference.Read(Release::ManifestName);
        const QByteArray before = text;
        AEdit(text);
        ASSERT_NE(text, before);
        Reference.Write(Release::ManifestName, text);
    }

    QByteArray ManifestLineOf(const QString& AKey)
    {
        for (const QByteArray& line : Reference.Read(Release::ManifestName).split('\n'))
            if (line.endsWith(' ' + AKey.toUtf8()))
                return line + '\n';
        ADD_FAILURE() << "no manifest line for " << AKey.toStdString();
        return QByteArray();
    }

    TFolderState Expected() { return FilterState(ExpectedAfterUpdate(Reference.Path(), Program.Path()), std::not_fn(IsReleaseFile)); }

    // Runs an update that must be refused for AReason: the message says so and the log holds
    // it, and the folder is wholly old, without a moved-aside file or a journal.
    void ExpectRefused(const QString& AReason, bool ADownloads)
    {
        const TFolderState before = SnapshotFolder(Program.Path());
        TUpdateFromServer engine(Program.Path());
        try {
            engine.Update(engine.GetResourceNames());
            FAIL() << "applied; expected the refusal " << AReason.toStdString();
        } catch (const ENError& E) {
            EXPECT_TRUE(E.Msg().startsWith(Refused + AReason)) << E.Msg().toStdString();
            EXPECT_TRUE(LogHas(Refused + AReason));
        }
        EXPECT_EQ(Settled(Program.Path()), before);
        EXPECT_FALSE(Program.Exists(TUpdaterTransaction::JournalFileName()));
        if (!ADownloads) {
            EXPECT_EQ(Logged(*Server, "CLIENTUPDATE/get_file"), 0);
            EXPECT_EQ(SnapshotFolder(Program.Path()), before);
        }
        EXPECT_FALSE(TReleaseGuard::LastApplied(Program.Path()).isValid());
    }

    PrivateSettings Settings;
    TempFolder Keys;
    PublisherKey Publisher{Keys.Path()};
};

TEST_F(SignedServerRelease, SignedReleaseUpdatesAndIsRemembered)
{
    Sign();
    StartServer(QString(), OneAtATime);
    TUpdateFromServer engine(Program.Path());
    engine.Update(engine.GetResourceNames());
    EXPECT_EQ(SnapshotFolder(Program.Path()), Expected());
    EXPECT_EQ(TReleaseGuard::LastApplied(Program.Path()), Utc("2026-12-15T12:00:00Z"));
    EXPECT_TRUE(LogHas("Signed release of 2026-12-15 12:00:00 UTC verified"));
    EXPECT_FALSE(TUpdateFromServer(Program.Path()).NeedUpdate());
}

TEST_F(SignedServerRelease, CompleteNewVersionIsUsedOnlyWhenItIsTheSignedOne)
{
    Sign();
    StartServer(QString(), OneAtATime);
    QFile::copy(Reference.FilePath("core.bpl"), Program.FilePath("core.bpl.~new"));
    TUpdateFromServer engine(Program.Path());
    engine.Update(engine.GetResourceNames());
    EXPECT_EQ(SnapshotFolder(Program.Path()), Expected());
    EXPECT_EQ(Logged(*Server, "CLIENTUPDATE/get_file"), 4); // the client, the script, the form
}

class TamperedServerRelease;

struct Tampering {
    const char* What;
    std::function<void(TamperedServerRelease&)> Change;
    const char* Reason;
    bool Downloads; // refused only once a file came down
};

class TamperedServerRelease : public SignedServerRelease, public testing::WithParamInterface<Tampering> {
public:
    using SignedServerRelease::EditManifest;
    using SignedServerRelease::ManifestLineOf;
    using SignedServerRelease::Sign;
    TempFolder& ReferenceFolder() { return Reference; }
    TempFolder& KeyFolder() { return Keys; }
};

TEST_P(TamperedServerRelease, IsRefusedAndTheFolderStaysWhollyOld)
{
    Sign();
    GetParam().Change(*this);
    StartServer();
    ExpectRefused(QString::fromUtf8(GetParam().Reason), GetParam().Downloads);
}

void PrintTo(const Tampering& ACase, std::ostream* AOut)
{
    *AOut << ACase.What;
}

INSTANTIATE_TEST_SUITE_P(Releases, TamperedServerRelease,
    testing::Values(
        Tampering{"an unsigned folder", [](TamperedServerRelease& T) {
                      QFile::remove(T.ReferenceFolder().FilePath(Release::ManifestName));
                      QFile::remove(T.ReferenceFolder().FilePath(Release::SignatureName));
                  }, "описание выпуска не найдено", false},
        Tampering{"signed by another key", [](TamperedServerRelease& T) {
                      const PublisherKey stranger(T.KeyFolder().Path(), QStringLiteral("stranger.pem"));
                      T.Sign("2026-12-15T12:00:00Z", stranger.PrivateKeyFile());
                  }, "подпись описания выпуска не подтверждается ключом издателя", false},
        Tampering{"a size altered", [](TamperedServerRelease& T) {
                      T.EditManifest([](QByteArray& M) { M.replace("file 350000 ", "file 350001 "); });
                  }, "подпись описания выпуска не подтверждается", false},
        Tampering{"a hash altered", [](TamperedServerRelease& T) {
                      const QByteArray line = T.ManifestLineOf("core.bpl");
                      T.EditManifest([&](QByteArray& M) {
                          M.replace(line, "file 350000 " + Sha(T.ReferenceFolder().Read("core.bpl") + "x").toHex() + " core.bpl\n");
                      });
                  }, "подпись описания выпуска не подтверждается", false},
        Tampering{"a file added", [](TamperedServerRelease& T) {
                      T.EditManifest([](QByteArray& M) { M.replace("end\n", "file 1 " + Sha("x").toHex() + " extra.bpl\nend\n"); });
                  }, "подпись описания выпуска не подтверждается", false},
        Tampering{"a file removed", [](TamperedServerRelease& T) {
                      const QByteArray line = T.ManifestLineOf("KILLCACHE.BAT");
                      T.EditManifest([&](QByteArray& M) { M.replace(line, ""); });
                  }, "подпись описания выпуска не подтверждается", false},
        Tampering{"a published file changed after signing", [](TamperedServerRelease& T) {
                      WriteTestFile(T.ReferenceFolder().Path(), "forms/main.bpl", RandomBytes(120000, 33), 0644);
                  }, "содержимое файла forms\\main.bpl не совпадает с описанием выпуска", true},
        Tampering{"a published file added after signing", [](TamperedServerRelease& T) {
                      WriteTestFile(T.ReferenceFolder().Path(), "extra.bpl", "not in the release", 0644);
                  }, "файла extra.bpl нет в описании выпуска", false},
        Tampering{"a delete of a file the release holds", [](TamperedServerRelease& T) {
                      QFile::remove(T.ReferenceFolder().FilePath("same.bpl"));
                  }, "файл same.bpl входит в выпуск, но его велено удалить", false}));

TEST_F(SignedServerRelease, OlderReleaseIsRefusedOnceANewerOneWasApplied)
{
    Sign("2026-12-15T12:00:00Z");
    StartServer(QString(), OneAtATime);
    TUpdateFromServer(Program.Path()).Update(Required);
    ASSERT_EQ(SnapshotFolder(Program.Path()), Expected());

    // The same folder again, the release before it replayed by whoever serves it now.
    FillProgram(Program.Path());
    ConfigureKey(Program.Path(), Publisher.PublicKeyBase64());
    Sign("2026-12-14T12:00:00Z");
    const TFolderState before = SnapshotFolder(Program.Path());
    const int sent = Logged(*Server, "CLIENTUPDATE/get_file");
    TUpdateFromServer engine(Program.Path());
    try {
        engine.Update(Required);
        FAIL() << "an older release was applied";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Msg(), Refused + "выпуск от 2026-12-14 12:00:00 UTC старше установленного ранее выпуска от 2026-12-15 12:00:00 UTC");
    }
    EXPECT_EQ(SnapshotFolder(Program.Path()), before);
    EXPECT_EQ(Logged(*Server, "CLIENTUPDATE/get_file"), sent);
    EXPECT_EQ(TReleaseGuard::LastApplied(Program.Path()), Utc("2026-12-15T12:00:00Z"));
}

// A client without the key takes a signed folder as it always took a folder.
TEST_F(SignedServerRelease, ClientWithoutKeyUpdatesFromASignedFolderAsBefore)
{
    WriteTestFile(Program.Path(), "Qeb2Clnt.ini", "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=mine\n", 0600);
    Sign();
    StartServer(QString(), OneAtATime);
    TUpdateFromServer engine(Program.Path());
    engine.Update(engine.GetResourceNames());
    EXPECT_EQ(SnapshotFolder(Program.Path()), Expected());
    EXPECT_EQ(Logged(*Server, "CLIENTUPDATE/get_file"), 8);
    EXPECT_FALSE(TReleaseGuard::LastApplied(Program.Path()).isValid());
}

// ---------------------------------------------------------------------------------------------
// What the server receives: the release changes the replies, never the requests.

class ReleaseOnTheWire : public testing::Test {
protected:
    void SetUp() override
    {
        EnsureUpdaterParams();
        SetResourceList(RemoteResourceList());
        ShowProgressWindow = false;
        TReleaseManifest manifest;
        manifest.Time = Utc("2026-12-15T12:00:00Z");
        manifest.Expires = Utc("2026-12-15T12:00:00Z").addYears(100);
        manifest.Resources = RemoteResourceList();
        manifest.Files.push_back({QStringLiteral("core.bpl"), Content.size(), Sha(Content)});
        const QByteArray text = manifest.Serialize();
        const QString crc = QString::number(crc32(0, reinterpret_cast<const Bytef*>(Content.constData()), uInt(Content.size())));
        Plain = "<CLIENTUPDATE><FILE action=\"copy\" NAME=\"core.bpl\" CRC=\"" + crc + "\"/></CLIENTUPDATE>";
        Signed = "<CLIENTUPDATE><FILE action=\"copy\" NAME=\"core.bpl\" CRC=\"" + crc + "\" SHA256=\""
            + QString::fromLatin1(Sha(Content).toHex()) + "\"/><RELEASE signature=\""
            + QString::fromLatin1(SignRelease(text, Publisher.PrivateKeyFile()).toBase64()) + "\">"
            + QString::fromLatin1(text.toBase64()) + "</RELEASE></CLIENTUPDATE>";
        Http.Handle("/", [this](const httplib::Request& ARequest, httplib::Response& AResponse) {
            if (ARequest.get_param_value("task").find("compare_files") != std::string::npos)
                AResponse.set_content(Compare.toStdString(), "text/plain");
            else
                AResponse.set_content(QStringLiteral("<CLIENTUPDATE part_size=\"%1\" finished=\"True\" time=\"2026-12-15T10:00:00.000\"><FILE>%2</FILE></CLIENTUPDATE>")
                                          .arg(Content.size()).arg(QString::fromLatin1(Content.toBase64())).toStdString(), "text/plain");
        });
        const TMemIniFile ini = TMemIniFile::FromText(
            QStringLiteral("[SERVER]\nServerMode=HTTP\nClientCompression=FALSE\n[HTTP]\nURL=") + Http.Url() + u'\n');
        GlobalServer->Init(&ini);
    }

    void TearDown() override
    {
        GlobalServer->Done();
        RestoreResourceList();
    }

    // One update of the same old folder with the reply given: the request bodies it sent.
    QList<QByteArray> Run(const QString& ACompare, const QString& AKey)
    {
        Compare = ACompare;
        WriteTestFile(Program.Path(), "core.bpl", "old core", 0644);
        WriteTestFile(Program.Path(), "Qeb2Clnt.ini",
            AKey.isEmpty() ? QByteArray("[SERVER]\n") : ("[SERVER]\nUpdateSigningKey=" + AKey + "\n").toUtf8(), 0600);
        const size_t first = Http.RequestCount();
        TUpdateFromServer(Program.Path()).Update({"CLIENT"});
        EXPECT_EQ(Program.Read("core.bpl"), Content);
        QList<QByteArray> bodies;
        const std::vector<RecordedRequest> requests = Http.Requests();
        for (size_t i = first; i < requests.size(); ++i)
            bodies.append(requests[i].Body);
        return bodies;
    }

    PrivateSettings Settings;
    TempFolder Keys;
    PublisherKey Publisher{Keys.Path()};
    TempFolder Program;
    LoopbackHttpServer Http;
    QByteArray Content = "new content";
    QString Plain;
    QString Signed;
    QString Compare;
};

TEST_F(ReleaseOnTheWire, RequestsAreTheSameByteForByteWithOrWithoutKeyOrRelease)
{
    const QList<QByteArray> today = Run(Plain, QString());
    ASSERT_EQ(today.size(), 2); // compare_files, one get_file
    EXPECT_EQ(Run(Signed, QString()), today) << "a client without the key reads the extended reply differently";
    EXPECT_EQ(Run(Signed, Publisher.PublicKeyBase64()), today);
    EXPECT_TRUE(TReleaseGuard::LastApplied(Program.Path()).isValid());
}

// ---------------------------------------------------------------------------------------------
// The update from a shared folder.

class SignedShareRelease : public testing::Test {
protected:
    void SetUp() override
    {
        EnsureUpdaterParams();
        SetResourceList(RemoteResourceList());
        ShowProgressWindow = false;
        WriteTestFile(Share.Path(), "servintf.dll", "corba client library", 0644, 1500000000);
        WriteTestFile(Share.Path(), "MAINCONTROLLER.EXE", "\x7f" "ELF new client", 0755, 1500000000);
        WriteTestFile(Share.Path(), "c.bpl", "package v2 longer", 0644, 1500000000);
        WriteTestFile(Share.Path(), "forms/main.bpl", "a form new in this version", 0644, 1500000000);
        WriteTestFile(Program.Path(), "MAINCONTROLLER.EXE", "\x7f" "ELF old client", 0755, 1400000000);
        WriteTestFile(Program.Path(), "b.bpl", "a package the new version dropped", 0644, 1400000000);
        WriteTestFile(Program.Path(), "c.bpl", "package v1", 0644, 1400000000);
        ConfigureKey(Program.Path(), Publisher.PublicKeyBase64());
        QString output;
        ASSERT_EQ(RunSigningStep(Share.Path(), Publisher.PrivateKeyFile(),
                      {"--resources", Keys.Write("resources.xml", RemoteResourceList().toUtf8()), "--release-time",
                          "2026-12-15T12:00:00Z"},
                      &output),
            0)
            << output.toStdString();
    }

    void TearDown() override
    {
        TUpdaterTransaction::GlobalFreeInstance();
        RestoreResourceList();
    }

    void ExpectRefused(const QString& AReason)
    {
        const TFolderState before = SnapshotFolder(Program.Path());
        TUpdateFromShare engine(Share.Path(), false, Program.Path());
        try {
            engine.Update(Required);
            FAIL() << "applied; expected the refusal " << AReason.toStdString();
        } catch (const ENError& E) {
            EXPECT_TRUE(E.Msg().startsWith(Refused + AReason)) << E.Msg().toStdString();
        }
        EXPECT_EQ(FilterState(SnapshotFolder(Program.Path()), [](const QString& AKey) { return !AKey.endsWith(".~new"); }), before);
        EXPECT_FALSE(Program.Exists(TUpdaterTransaction::JournalFileName()));
        EXPECT_FALSE(TReleaseGuard::LastApplied(Program.Path()).isValid());
    }

    PrivateSettings Settings;
    TempFolder Keys;
    PublisherKey Publisher{Keys.Path()};
    TempFolder Share;
    TempFolder Program;
};

TEST_F(SignedShareRelease, SignedShareUpdates)
{
    TUpdateFromShare engine(Share.Path(), false, Program.Path());
    engine.Update(Required);
    const TFolderState after = SnapshotFolder(Program.Path());
    EXPECT_EQ(after.at("MAINCONTROLLER.EXE").Content, "\x7f" "ELF new client");
    EXPECT_EQ(after.at("c.bpl").Content, "package v2 longer");
    EXPECT_EQ(after.at("forms/main.bpl").Content, "a form new in this version");
    EXPECT_EQ(after.count("b.bpl"), 0u);
    EXPECT_EQ(after.count(Release::ManifestName), 0u);
    EXPECT_EQ(TReleaseGuard::LastApplied(Program.Path()), Utc("2026-12-15T12:00:00Z"));
}

TEST_F(SignedShareRelease, FileChangedAfterSigningIsRefused)
{
    WriteTestFile(Share.Path(), "c.bpl", "package v2 LONGER", 0644, 1500000000);
    ExpectRefused("содержимое файла c.bpl не совпадает с описанием выпуска");
    EXPECT_FALSE(Program.Exists("c.bpl.~new"));
}

TEST_F(SignedShareRelease, ShareWithoutManifestIsRefusedBeforeAnythingIsTouched)
{
    QFile::remove(Share.FilePath(Release::ManifestName));
    const TFolderState before = SnapshotFolder(Program.Path());
    ExpectRefused("описание выпуска не найдено");
    EXPECT_EQ(SnapshotFolder(Program.Path()), before);
}

} // namespace
