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
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Every refusal message in these tests starts with Refused, and the server path also ends it with
// Admin.
const QString Refused = QStringLiteral("Обновление отклонено: ");
const QString Admin = QStringLiteral(". Обратитесь к администратору.");
// The resource names passed to Update when a whole update of the updater and the client is wanted.
const QStringList Required{QStringLiteral("UPDATER"), QStringLiteral("CLIENT")};
// The program folder's record of the release it last applied; Expected copies it from the folder
// because the reference never holds it.
const QString ReleaseRecordName = QStringLiteral("updater.~release");
// The exact text expected when UpdateSigningKey is present but holds no key; it is compared whole,
// not by prefix.
const QString EmptyKeyMessage = QStringLiteral(
    "В Qeb2Clnt.ini параметр UpdateSigningKey задан без ключа издателя: обновление не выполнено. "
    "Впишите открытый ключ издателя в ту же строку или удалите параметр, если выпуски не подписываются.");

// Returns the 32 raw bytes of the digest; callers call toHex where the manifest or a reply needs
// text.
QByteArray Sha(const QByteArray& AData)
{
    return QCryptographicHash::hash(AData, QCryptographicHash::Sha256);
}

// Parses ISO 8601 text; with a trailing Z the result is a UTC time, and text that does not parse
// gives an invalid QDateTime.
QDateTime Utc(const char* AText)
{
    return QDateTime::fromString(QString::fromLatin1(AText), Qt::ISODate);
}

// The current user's settings in a file of the test's own.
class PrivateSettings {
public:
    // FFolder is constructed before this body runs and destroyed after the destructor body, so the
    // hive file's folder exists for as long as the hive points at it; a second object made later
    // in a test acts as a fresh profile.
    PrivateSettings() { TSettingsStore::SetHiveFileName(TSettingsHive::shCurrentUser, FFolder.FilePath("user.store")); }
    ~PrivateSettings() { TSettingsStore::SetHiveFileName(TSettingsHive::shCurrentUser, QString()); }

private:
    TempFolder FFolder;
};

// The program folder's ini with the publisher's key, as an administrator writes it.
void ConfigureKey(const QString& AProgram, const QString& AKey)
{
    // Mode 0600, as the tests use for the ini elsewhere; the key is pasted into the line as given,
    // so callers can also write an empty or malformed value.
    WriteTestFile(AProgram, "Qeb2Clnt.ini",
        ("[SERVER]\nServerMode=HTTP\nUpdateSigningKey=" + AKey + "\n[HTTP]\nURL=mine\n").toUtf8(), 0600);
}

// A plain function so it can be passed to std::not_fn in Expected.
bool IsReleaseFile(const QString& AKey)
{
    return Release::IsReleaseFileName(AKey);
}

// Opens a fifo's writing end (which ends any read of it) only if the test is still running a
// minute later: a run blocked on the fifo then ends, and the test knows it had to.
class FifoWatchdog {
public:
    // The thread starts in the initializer list; FThread is declared last, so the path, lock,
    // condition and flags it reads are already initialized when it begins.
    explicit FifoWatchdog(const QString& APath)
        : FPath(QFile::encodeName(APath)), FThread([this] {
              std::unique_lock<std::mutex> lock(FLock);
              // The predicate overload returns true as soon as FStop is set, so a destructor
              // called within the minute ends the thread without touching the fifo.
              if (FDone.wait_for(lock, std::chrono::seconds(60), [this] { return FStop; }))
                  return;
              FFired = true;
              // O_NONBLOCK: with a reader blocked on the fifo, the open succeeds and the close
              // then gives that reader end of file; with no reader, POSIX has the open fail with
              // ENXIO, and nothing waits either way.
              const int fd = ::open(FPath.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (fd >= 0)
                  ::close(fd);
          })
    {
    }
    // FStop is set under the lock before notify_all, so the waiting thread cannot miss the wakeup;
    // join then waits for it to end.
    ~FifoWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FDone.notify_all();
        FThread.join();
    }
    bool Fired() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FFired;
    }

private:
    QByteArray FPath;
    // Mutable so that the const Fired can lock it.
    mutable std::mutex FLock;
    std::condition_variable FDone;
    bool FStop = false;
    bool FFired = false;
    std::thread FThread;
};

// A key chain as a publisher writes it: the first key the root, each later one signed by the one
// before it (ASigners[i], when given, signs key i instead), a day apart.
QByteArray KeyChain(const std::vector<const PublisherKey*>& AKeys, const std::vector<const PublisherKey*>& ASigners = {})
{
    // Each key line reads "key <base64> <time>", and that line without its signature is what the
    // signer signs; the root key gets "-" in place of a signature. For keys {A, B}, the line for B
    // is signed with A's private key, and the times are the base time and one day after it.
    QByteArray text = "UPDATER-KEYS 1\n";
    for (size_t i = 0; i < AKeys.size(); ++i) {
        const QByteArray line = "key " + AKeys[i]->PublicKeyBase64().toLatin1() + ' '
                                + Utc("2026-01-01T00:00:00Z").addDays(qint64(i)).toString("yyyy-MM-ddTHH:mm:ss'Z'").toLatin1();
        // ASigners[i] wins when present and non-null; otherwise key i-1 signs. For i = 0 the
        // signer is null but unused, since the root line takes "-".
        const PublisherKey* signer = i < ASigners.size() && ASigners[i] ? ASigners[i] : (i > 0 ? AKeys[i - 1] : nullptr);
        text += line + ' ' + (i == 0 ? QByteArray("-") : SignRelease(line, signer->PrivateKeyFile()).toBase64()) + '\n';
    }
    return text + "end\n";
}

// ---------------------------------------------------------------------------------------------
// The decision alone.

class ReleaseDecision : public testing::Test {
protected:
    // The manifest lists two files of 4 bytes each, whose hashes are those of the 4-byte texts
    // "core" and "main", and it expires a century after its time, so only the expiry cases come
    // near it.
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
        // The copies spell the second name in other letter case and its hash in capitals, yet the
        // first case expects no refusal, so names and hex digits are matched without regard to
        // case. The two deletes name files the manifest does not hold.
        Input.Steps = {{true, "core.bpl", QString::fromLatin1(Sha("core").toHex())},
            {true, "FORMS\\Main.bpl", QString::fromLatin1(Sha("main").toHex().toUpper())},
            {false, "stray.bpl", QString()}, {false, "forms\\stray.bpl", QString()}};
    }

    TempFolder Keys;
    PublisherKey Publisher{Keys.Path()};
    TReleaseManifest Manifest;
    TReleaseCheckInput Input;
};

// Each case works on its own copy of Input; a non-empty Reason only has to occur somewhere in the
// message, while an allowed case must also return both manifest files.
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
        {"expired, within the clock skew a client allows", [this](TReleaseCheckInput& I) {
             // Expiry plus exactly the skew is still allowed; one second more is refused, so the
             // bound is inclusive.
             I.Now = Manifest.Expires.addSecs(ReleaseClockSkewSeconds);
         }, ""},
        {"expired past the clock skew", [this](TReleaseCheckInput& I) { I.Now = Manifest.Expires.addSecs(ReleaseClockSkewSeconds + 1); },
            "Срок действия выпуска от 2026-12-15 12:00:00 UTC истёк 2126-12-15 12:00:00 UTC"},
        {"of the first version, which never expires", [&](TReleaseCheckInput& I) {
             // A version-1 manifest without an expiry passes even a century after the other
             // manifest's expiry.
             TReleaseManifest first = Manifest;
             first.Version = 1;
             first.Expires = QDateTime();
             I.Manifest = first.Serialize();
             I.Signature = SignRelease(I.Manifest, Publisher.PrivateKeyFile());
             I.Now = Manifest.Expires.addYears(100);
         }, ""},
    };
    for (const Case& c : cases) {
        TReleaseCheckInput input = Input;
        c.Change(input);
        TReleaseManifest checked;
        const QString reason = CheckSignedRelease(input, checked);
        // An empty Reason string marks an allowed case.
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
    // The base fixture prepares the folders first; only then is the publisher's key written into
    // the program folder's ini.
    void SetUp() override
    {
        RemoteUpdateFixture::SetUp();
        ConfigureKey(Program.Path(), Publisher.PublicKeyBase64());
    }

    // Signs the reference folder in place with a validity of 3650 days, by default with the
    // publisher's key. Because of the ASSERT, a failed signing ends only this helper, so callers
    // go on against an unsigned folder.
    void Sign(const char* ATime = "2026-12-15T12:00:00Z", const QString& AKeyFile = QString())
    {
        QString output;
        ASSERT_EQ(RunSigningStep(Reference.Path(), AKeyFile.isEmpty() ? Publisher.PrivateKeyFile() : AKeyFile,
                      {"--resources", ResourcesFile(), "--release-time", ATime, "--valid-days", "3650"}, &output),
            0)
            << output.toStdString();
    }

    // Writes resources.xml anew on each call and returns its path.
    QString ResourcesFile() { return Config.Write(QStringLiteral("resources.xml"), RemoteResourceList().toUtf8()); }

    // ASSERT_NE fails the test when the edit matched nothing, so a pattern that no longer occurs
    // cannot leave an unaltered manifest to pass as tampered.
    void EditManifest(const std::function<void(QByteArray&)>& AEdit)
    {
        QByteArray text = Reference.Read(Release::ManifestName);
        const QByteArray before = text;
        AEdit(text);
        ASSERT_NE(text, before);
        Reference.Write(Release::ManifestName, text);
    }

    // Matches the line by its ending, a space and the key, and returns it with its line feed, so
    // replacing it with "" removes the whole line.
    QByteArray ManifestLineOf(const QString& AKey)
    {
        for (const QByteArray& line : Reference.Read(Release::ManifestName).split('\n'))
            if (line.endsWith(' ' + AKey.toUtf8()))
                return line + '\n';
        ADD_FAILURE() << "no manifest line for " << AKey.toStdString();
        return QByteArray();
    }

    // The reference's files, and the record of the release the folder holds as it stands.
    TFolderState Expected()
    {
        // The release's own files never reach the program folder, so they are filtered out of the
        // expectation, while the record is taken from the folder because only the update writes
        // it.
        TFolderState state = FilterState(ExpectedAfterUpdate(Reference.Path(), Program.Path()), std::not_fn(IsReleaseFile));
        const TFolderState program = SnapshotFolder(Program.Path());
        if (program.count(ReleaseRecordName) != 0)
            state[ReleaseRecordName] = program.at(ReleaseRecordName);
        return state;
    }

    // Runs an update that must be refused for AReason: the message says so and the log holds
    // it, and the folder is wholly old, without a moved-aside file or a journal.
    void ExpectRefused(const QString& AReason, bool ADownloads)
    {
        const TFolderState before = SnapshotFolder(Program.Path());
        // The log size before the run, so only lines written by this run are searched for
        // "verified".
        const qsizetype logged = LogBytes().size();
        TUpdateFromServer engine(Program.Path());
        try {
            engine.Update(engine.GetResourceNames());
            FAIL() << "applied; expected the refusal " << AReason.toStdString();
        } catch (const ENError& E) {
            EXPECT_TRUE(E.Msg().startsWith(Refused + AReason)) << E.Msg().toStdString();
            EXPECT_TRUE(E.Msg().endsWith(". Обратитесь к администратору.")) << E.Msg().toStdString();
            EXPECT_TRUE(LogHas(Refused + AReason));
            // Whatever was checked before the refusal, the release was never called verified.
            EXPECT_FALSE(LogBytes().mid(logged).contains("verified")) << "a refused release logged as verified";
        }
        EXPECT_EQ(Settled(Program.Path()), before);
        EXPECT_FALSE(Program.Exists(TUpdaterTransaction::JournalFileName()));
        // A refusal that comes before any download must leave no request for a file and no trace
        // at all, not even a ".~new" that Settled would hide.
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
    EXPECT_TRUE(LogHas("Signed release of 2026-12-15 12:00:00 UTC verified: the program folder holds it"));
    // The record holds the release time and the publisher's key, and is created with mode 0644.
    EXPECT_EQ(Program.Read(ReleaseRecordName),
        "UPDATER-APPLIED 1\ntime 2026-12-15T12:00:00Z\nkey " + Publisher.PublicKeyBase64().toLatin1() + "\nend\n");
    EXPECT_EQ(SnapshotFolder(Program.Path()).at(ReleaseRecordName).Mode, 0644u);
    EXPECT_FALSE(TUpdateFromServer(Program.Path()).NeedUpdate());
}

TEST_F(SignedServerRelease, CompleteNewVersionIsUsedOnlyWhenItIsTheSignedOne)
{
    Sign();
    StartServer(QString(), OneAtATime);
    // A leftover new version identical to the signed core.bpl; the expected count of four get_file
    // requests depends on it being taken as complete.
    QFile::copy(Reference.FilePath("core.bpl"), Program.FilePath("core.bpl.~new"));
    TUpdateFromServer engine(Program.Path());
    engine.Update(engine.GetResourceNames());
    EXPECT_EQ(SnapshotFolder(Program.Path()), Expected());
    EXPECT_EQ(Logged(*Server, "CLIENTUPDATE/get_file"), 4); // the client, the script, the form
}

// Declared ahead so that Tampering's std::function can name it.
class TamperedServerRelease;

struct Tampering {
    const char* What;
    std::function<void(TamperedServerRelease&)> Change;
    const char* Reason;
    // True when the refusal comes only once a file has been downloaded; ExpectRefused then skips
    // its checks that nothing was fetched.
    bool Downloads; // refused only once a file came down
};

// Makes the protected helpers public so the lambdas of the parameter table, which are free
// functions, can reach them.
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
    // Signs first, tampers afterwards, and only then starts the server, so the server hands out
    // the tampered reference.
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
                      // Relies on a reference file of exactly 350000 bytes; EditManifest fails the
                      // test if "file 350000 " does not occur.
                      T.EditManifest([](QByteArray& M) { M.replace("file 350000 ", "file 350001 "); });
                  }, "подпись описания выпуска не подтверждается", false},
        Tampering{"a hash altered", [](TamperedServerRelease& T) {
                      const QByteArray line = T.ManifestLineOf("core.bpl");
                      T.EditManifest([&](QByteArray& M) {
                          // The line keeps its size but gets the hash of the content with one byte
                          // appended, so only the hash differs.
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
                      // The manifest is intact and the signature verifies, so the mismatch shows
                      // only once the file's content has been downloaded.
                      WriteTestFile(T.ReferenceFolder().Path(), "forms/main.bpl", RandomBytes(120000, 33), 0644);
                  }, "содержимое файла forms\\main.bpl не совпадает с описанием выпуска", true},
        Tampering{"a published file added after signing", [](TamperedServerRelease& T) {
                      WriteTestFile(T.ReferenceFolder().Path(), "extra.bpl", "not in the release", 0644);
                  }, "файла extra.bpl нет в описании выпуска", false},
        Tampering{"a delete of a file the release holds", [](TamperedServerRelease& T) {
                      QFile::remove(T.ReferenceFolder().FilePath("same.bpl"));
                  }, "файл same.bpl входит в выпуск, но его велено удалить", false},
        // A server in the wrong hands serves the signed manifest but leaves instructions out.
        Tampering{"a changed file held back", [](TamperedServerRelease& T) {
                      T.ReferenceFolder().Write("core.bpl", RandomBytes(100000, 9));
                  }, "файл core.bpl в папке программы не совпадает с описанием выпуска", true},
        Tampering{"a file the release removed kept", [](TamperedServerRelease& T) {
                      T.ReferenceFolder().Write("stray.bpl", "a package the new version dropped");
                  }, "файл stray.bpl остаётся в папке программы, но его нет в описании выпуска", true},
        Tampering{"a new file held back", [](TamperedServerRelease& T) {
                      QFile::remove(T.ReferenceFolder().FilePath("forms/main.bpl"));
                  }, "файла forms\\main.bpl из описания выпуска нет в папке программы", true},
        // The signed size bounds the download, whatever the server streams.
        Tampering{"a file far larger than signed", [](TamperedServerRelease& T) {
                      // Signed at 23 bytes but served at 3,000,000, the download is refused
                      // against the signed size.
                      WriteTestFile(T.ReferenceFolder().Path(), "KILLCACHE.BAT", RandomBytes(3000000, 44), 0644);
                  }, "файл KILLCACHE.BAT больше, чем в описании выпуска (23 байт)", true}));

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
    // The request count before the replay; equal afterwards, it shows the older release was
    // refused before any file was fetched.
    const int sent = Logged(*Server, "CLIENTUPDATE/get_file");
    TUpdateFromServer engine(Program.Path());
    try {
        engine.Update(Required);
        FAIL() << "an older release was applied";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Msg(), Refused + "выпуск от 2026-12-14 12:00:00 UTC старше установленного ранее выпуска от 2026-12-15 12:00:00 UTC" + Admin);
    }
    EXPECT_EQ(SnapshotFolder(Program.Path()), before);
    EXPECT_EQ(Logged(*Server, "CLIENTUPDATE/get_file"), sent);
    EXPECT_EQ(TReleaseGuard::LastApplied(Program.Path()), Utc("2026-12-15T12:00:00Z"));
}

// The folder is shared by the users of a machine: what one user's run applied holds for every
// other user and every fresh profile too.
TEST_F(SignedServerRelease, OlderReleaseIsRefusedForAnotherProfileOnceTheFolderHeldANewerOne)
{
    Sign("2026-12-15T12:00:00Z");
    StartServer(QString(), OneAtATime);
    TUpdateFromServer(Program.Path()).Update(Required);
    ASSERT_EQ(SnapshotFolder(Program.Path()), Expected());
    EXPECT_TRUE(Program.Exists(ReleaseRecordName));

    FillProgram(Program.Path());
    ConfigureKey(Program.Path(), Publisher.PublicKeyBase64());
    Sign("2026-12-14T12:00:00Z");
    // A fresh profile holds no memory of the newer release, so the folder's record is the only
    // thing that can refuse the older one.
    const PrivateSettings otherProfile;
    const TFolderState before = SnapshotFolder(Program.Path());
    TUpdateFromServer engine(Program.Path());
    try {
        engine.Update(Required);
        FAIL() << "another profile applied an older release";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Msg(), Refused + "выпуск от 2026-12-14 12:00:00 UTC старше установленного ранее выпуска от 2026-12-15 12:00:00 UTC" + Admin);
    }
    EXPECT_EQ(SnapshotFolder(Program.Path()), before);
}

// Only the folder's owner speaks for the folder: a record others may write, another user's, or
// a link is ignored (logged), and the update's commit puts a record of its own in its place.
TEST_F(SignedServerRelease, RecordThatOthersCouldHavePlantedIsIgnoredAndReplaced)
{
    Sign("2026-12-15T12:00:00Z");
    StartServer(QString(), OneAtATime);
    // A record whose time is far ahead of the release: if it were honoured, the real release would
    // be refused as older, so a successful update shows it was ignored.
    const QByteArray future = "UPDATER-APPLIED 1\ntime 2099-01-01T00:00:00Z\nkey " + Publisher.PublicKeyBase64().toLatin1() + "\nend\n";
    const QString record = Program.FilePath(ReleaseRecordName);
    const TempFolder elsewhere;
    struct Case {
        const char* What;
        std::function<void()> Plant;
        const char* Why;
    };
    const Case cases[] = {
        {"writable by everybody", [&] { WriteTestFile(Program.Path(), ReleaseRecordName, future, 0666); }, "others may write it"},
        {"another user's", [&] {
             WriteTestFile(Program.Path(), ReleaseRecordName, future, 0644);
             // Giving the file to uid and gid 65534 needs root; the loop skips this case for other
             // users.
             ASSERT_EQ(::lchown(QFile::encodeName(record).constData(), 65534, 65534), 0);
         }, "not owned by the folder's owner"},
        {"a link", [&] { ASSERT_TRUE(QFile::link(elsewhere.Write("record", future), record)); }, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Changing a file's owner needs root, so this case runs only under root.
        if (geteuid() != 0 && std::string(c.What) == "another user's")
            continue;
        FillProgram(Program.Path());
        ConfigureKey(Program.Path(), Publisher.PublicKeyBase64());
        QFile::remove(record);
        c.Plant();
        const PrivateSettings fresh;
        TUpdateFromServer(Program.Path()).Update(Required);
        EXPECT_EQ(SnapshotFolder(Program.Path()), Expected());
        EXPECT_TRUE(LogHas("Release record " + record + " ignored: " + c.Why));
        EXPECT_TRUE(Program.Read(ReleaseRecordName).contains("time 2026-12-15T12:00:00Z"));
        // The record the commit wrote is a regular file, not the planted link.
        EXPECT_TRUE(QFileInfo(record).isFile() && !QFileInfo(record).isSymLink());
    }
}

// A name present without a usable key is a mistake in the configuration, never "no signing".
TEST_F(SignedServerRelease, KeyNameWithoutKeyRefusesTheUpdate)
{
    Sign();
    StartServer(QString(), OneAtATime);
    // An empty value, a value of blanks, and a key on the line after an empty value: in each, the
    // key name is present without a key.
    const QByteArray inis[] = {
        "[SERVER]\nServerMode=HTTP\nUpdateSigningKey=\n[HTTP]\nURL=mine\n",
        "[SERVER]\nServerMode=HTTP\nUpdateSigningKey=   \n[HTTP]\nURL=mine\n",
        "[SERVER]\nServerMode=HTTP\nUpdateSigningKey=\n  " + Publisher.PublicKeyBase64().toUtf8() + "\n[HTTP]\nURL=mine\n",
    };
    for (const QByteArray& ini : inis) {
        WriteTestFile(Program.Path(), "Qeb2Clnt.ini", ini, 0600);
        const TFolderState before = SnapshotFolder(Program.Path());
        TUpdateFromServer engine(Program.Path());
        try {
            engine.Update(Required);
            ADD_FAILURE() << "applied with " << ini.constData();
        } catch (const ENError& E) {
            EXPECT_EQ(E.Msg(), EmptyKeyMessage) << ini.constData();
        }
        EXPECT_TRUE(LogHas("UpdateSigningKey in " + Program.FilePath("Qeb2Clnt.ini") + " holds no key, update refused"));
        EXPECT_EQ(SnapshotFolder(Program.Path()), before) << ini.constData();
    }
    // Counted across all three inis: no file was fetched by any of them.
    EXPECT_EQ(Logged(*Server, "CLIENTUPDATE/get_file"), 0);
}

// A mirror that keeps serving an old signed release cannot hold a client on it for ever: past
// its expiry and the clock skew a client allows, the release is refused with its own message.
TEST_F(SignedServerRelease, ExpiredReleaseIsRefusedPastTheClockSkew)
{
    // Sign is not used here because it passes a validity of 3650 days; these runs take the
    // default.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto stamp = [](const QDateTime& ATime) { return ATime.toString("yyyy-MM-ddTHH:mm:ss'Z'").toLatin1(); };
    // Signed 61 days ago with the default validity of 60 days.
    const QByteArray expired = stamp(now.addDays(-61));
    QString output;
    // 61 days ago with 60 days of validity: the release expired a day ago, far past the skew.
    ASSERT_EQ(RunSigningStep(Reference.Path(), Publisher.PrivateKeyFile(), {"--resources", ResourcesFile(), "--release-time", expired}, &output), 0)
        << output.toStdString();
    StartServer(QString(), OneAtATime);
    const TFolderState before = SnapshotFolder(Program.Path());
    TUpdateFromServer engine(Program.Path());
    try {
        engine.Update(Required);
        ADD_FAILURE() << "an expired release was applied";
    } catch (const ENError& E) {
        EXPECT_TRUE(E.Msg().startsWith("Срок действия выпуска от ")) << E.Msg().toStdString();
        EXPECT_TRUE(E.Msg().contains("сообщите администратору")) << E.Msg().toStdString();
    }
    EXPECT_TRUE(LogHas("expired at"));
    EXPECT_EQ(SnapshotFolder(Program.Path()), before);
    EXPECT_EQ(Logged(*Server, "CLIENTUPDATE/get_file"), 0);

    // Expired an hour ago: within the skew a client's clock may be off by.
    const QByteArray lately = stamp(now.addDays(-60).addSecs(-3600));
    ASSERT_EQ(RunSigningStep(Reference.Path(), Publisher.PrivateKeyFile(), {"--resources", ResourcesFile(), "--release-time", lately}, &output), 0)
        << output.toStdString();
    // Expired an hour ago and still applied, so the skew a client allows is at least an hour.
    TUpdateFromServer(Program.Path()).Update(Required);
    EXPECT_EQ(SnapshotFolder(Program.Path()), Expected());
}

// The publisher moves to a new key: a chain beside the release, each new key signed by the one
// before, leads the client there without a change to its ini, and the folder keeps the newest
// key. A release signed by the old key (which a thief may hold) is refused from then on, for
// every profile, chain or no chain; a chain whose link does not verify leads nowhere.
TEST_F(SignedServerRelease, KeyChainLeadsToTheNewKeyAndTheFolderKeepsIt)
{
    const PublisherKey next(Keys.Path(), QStringLiteral("next.pem"));
    const PublisherKey stranger(Keys.Path(), QStringLiteral("stranger.pem"));
    // The chain runs from the publisher's key to next, and next signs the release, while the ini
    // still names only the publisher's key.
    Reference.Write("release.~keys", KeyChain({&Publisher, &next}));
    Sign("2026-12-15T12:00:00Z", next.PrivateKeyFile());
    StartServer(QString(), OneAtATime);
    TUpdateFromServer(Program.Path()).Update(Required);
    ASSERT_EQ(SnapshotFolder(Program.Path()), Expected());
    // After the update the record names next, so the folder keeps the newer key.
    EXPECT_TRUE(Program.Read(ReleaseRecordName).contains("\nkey " + next.PublicKeyBase64().toLatin1() + "\n"));

    struct Case {
        const char* What;
        QByteArray Chain; // empty: none served
        const PublisherKey* Signer;
    };
    const Case cases[] = {
        {"the old key, no chain", QByteArray(), &Publisher},
        {"the old key, the chain served as well", KeyChain({&Publisher, &next}), &Publisher},
        {"a key the chain's link was forged for", KeyChain({&next, &stranger}, {nullptr, &stranger}), &stranger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        FillProgram(Program.Path());
        // Each case starts from the old folder whose ini names the old key; only the folder's
        // record points at next.
        ConfigureKey(Program.Path(), Publisher.PublicKeyBase64());
        QFile::remove(Reference.FilePath("release.~keys"));
        if (!c.Chain.isEmpty())
            Reference.Write("release.~keys", c.Chain);
        // Dated after the release already applied, so a refusal cannot come from the check for
        // older releases.
        Sign("2026-12-16T12:00:00Z", c.Signer->PrivateKeyFile());
        const PrivateSettings otherProfile;
        const TFolderState before = SnapshotFolder(Program.Path());
        TUpdateFromServer engine(Program.Path());
        try {
            engine.Update(Required);
            ADD_FAILURE() << "applied";
        } catch (const ENError& E) {
            EXPECT_EQ(E.Msg(), Refused + "подпись описания выпуска не подтверждается ключом издателя" + Admin);
        }
        EXPECT_EQ(SnapshotFolder(Program.Path()), before);
    }
    // The new key's next release, its chain no longer served.
    QFile::remove(Reference.FilePath("release.~keys"));
    // Signed by next with no chain served: the record alone leads the client to next.
    Sign("2026-12-17T12:00:00Z", next.PrivateKeyFile());
    TUpdateFromServer(Program.Path()).Update(Required);
    EXPECT_EQ(SnapshotFolder(Program.Path()), Expected());
}

// Fast-forward: a thief of the key signs a release dated far ahead, which would hold back every
// later release as "older". Once the publisher moves to a new key, the old key's releases no
// longer bound the new key's.
TEST_F(SignedServerRelease, ReleaseDatedAheadByAStolenKeyBindsNoReleaseOfTheNextKey)
{
    // Dated far ahead and signed with the old key, the release the thief would put in place.
    Sign("2036-01-01T00:00:00Z");
    StartServer(QString(), OneAtATime);
    TUpdateFromServer(Program.Path()).Update(Required);
    ASSERT_TRUE(Program.Read(ReleaseRecordName).contains("time 2036-01-01T00:00:00Z"));

    const PublisherKey next(Keys.Path(), QStringLiteral("next.pem"));
    FillProgram(Program.Path());
    ConfigureKey(Program.Path(), Publisher.PublicKeyBase64());
    Reference.Write("release.~keys", KeyChain({&Publisher, &next}));
    // Earlier than the release already applied but signed by next through the chain, so the old
    // key's record time does not bind it.
    Sign("2026-12-16T12:00:00Z", next.PrivateKeyFile());
    TUpdateFromServer(Program.Path()).Update(Required);
    EXPECT_EQ(SnapshotFolder(Program.Path()), Expected());
    EXPECT_TRUE(Program.Read(ReleaseRecordName).contains("time 2026-12-16T12:00:00Z"));
}

// A client without the key takes a signed folder as it always took a folder.
TEST_F(SignedServerRelease, ClientWithoutKeyUpdatesFromASignedFolderAsBefore)
{
    // No UpdateSigningKey line at all, which is what makes this client unsigned, unlike an empty
    // value.
    WriteTestFile(Program.Path(), "Qeb2Clnt.ini", "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=mine\n", 0600);
    Sign();
    StartServer(QString(), OneAtATime);
    TUpdateFromServer engine(Program.Path());
    engine.Update(engine.GetResourceNames());
    EXPECT_EQ(SnapshotFolder(Program.Path()), Expected());
    // Eight get_file requests, against four for the signed client with a leftover copy in place.
    EXPECT_EQ(Logged(*Server, "CLIENTUPDATE/get_file"), 8);
    EXPECT_FALSE(TReleaseGuard::LastApplied(Program.Path()).isValid());
    EXPECT_FALSE(Program.Exists(ReleaseRecordName));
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
        // One file, core.bpl, with the content's size and hash, and an expiry a century after its
        // time.
        TReleaseManifest manifest;
        manifest.Time = Utc("2026-12-15T12:00:00Z");
        manifest.Expires = Utc("2026-12-15T12:00:00Z").addYears(100);
        manifest.Resources = RemoteResourceList();
        manifest.Files.push_back({QStringLiteral("core.bpl"), Content.size(), Sha(Content)});
        const QByteArray text = manifest.Serialize();
        // zlib's crc32 started from 0, in decimal, as the copy instruction's CRC attribute carries
        // it.
        const QString crc = QString::number(crc32(0, reinterpret_cast<const Bytef*>(Content.constData()), uInt(Content.size())));
        Plain = "<CLIENTUPDATE><FILE action=\"copy\" NAME=\"core.bpl\" CRC=\"" + crc + "\"/></CLIENTUPDATE>";
        // The signed reply is the plain one plus a SHA256 attribute and a RELEASE element holding
        // the base64 signature as an attribute and the base64 manifest as text.
        Signed = "<CLIENTUPDATE><FILE action=\"copy\" NAME=\"core.bpl\" CRC=\"" + crc + "\" SHA256=\""
            + QString::fromLatin1(Sha(Content).toHex()) + "\"/><RELEASE signature=\""
            + QString::fromLatin1(SignRelease(text, Publisher.PrivateKeyFile()).toBase64()) + "\">"
            + QString::fromLatin1(text.toBase64()) + "</RELEASE></CLIENTUPDATE>";
        Http.Handle("/", [this](const httplib::Request& ARequest, httplib::Response& AResponse) {
            // compare_files gets whichever reply Run selected; any other task gets the whole
            // content in one part marked finished.
            if (ARequest.get_param_value("task").find("compare_files") != std::string::npos)
                AResponse.set_content(Compare.toStdString(), "text/plain");
            else
                AResponse.set_content(QStringLiteral("<CLIENTUPDATE part_size=\"%1\" finished=\"True\" time=\"2026-12-15T10:00:00.000\"><FILE>%2</FILE></CLIENTUPDATE>")
                                          .arg(Content.size()).arg(QString::fromLatin1(Content.toBase64())).toStdString(), "text/plain");
        });
        // ClientCompression=FALSE so the single part is plain base64, as the handler writes it.
        const TMemIniFile ini = TMemIniFile::FromText(
            QStringLiteral("[SERVER]\nServerMode=HTTP\nClientCompression=FALSE\n[HTTP]\nURL=") + Http.Url() + u'\n');
        GlobalServer->Init(&ini);
    }

    void TearDown() override
    {
        // Done is paired with the Init in SetUp, so a later test can configure the server again.
        GlobalServer->Done();
        RestoreResourceList();
    }

    // One update of the same old folder with the reply given: the request bodies it sent.
    QList<QByteArray> Run(const QString& ACompare, const QString& AKey)
    {
        Compare = ACompare;
        // The same old core.bpl and a new ini on every run, so each run starts from the same
        // folder and only the reply and the key differ.
        WriteTestFile(Program.Path(), "core.bpl", "old core", 0644);
        WriteTestFile(Program.Path(), "Qeb2Clnt.ini",
            AKey.isEmpty() ? QByteArray("[SERVER]\n") : ("[SERVER]\nUpdateSigningKey=" + AKey + "\n").toUtf8(), 0600);
        // The index of the first request of this run; requests of earlier runs are skipped.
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
    // The baseline is the plain reply without a key: one compare_files and one get_file.
    ASSERT_EQ(today.size(), 2); // compare_files, one get_file
    EXPECT_EQ(Run(Signed, QString()), today) << "a client without the key reads the extended reply differently";
    EXPECT_EQ(Run(Signed, Publisher.PublicKeyBase64()), today);
    // Only the last run had the key, so its release is the one recorded.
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
        Fill();
    }

    // The share signed, the program folder outdated.
    void Fill()
    {
        // The share holds the new version with the newer time and the program folder the old one
        // with the older time; signing writes the manifest into the share. Cases call this again
        // to restore both sides.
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
                          "2026-12-15T12:00:00Z", "--valid-days", "3650"},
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
        // Compared through Settled, so a ".~new" left by the refused run does not count here;
        // FileChangedAfterSigningIsRefused checks for it on its own.
        const TFolderState before = Settled(Program.Path());
        TUpdateFromShare engine(Share.Path(), false, Program.Path());
        try {
            engine.Update(Required);
            FAIL() << "applied; expected the refusal " << AReason.toStdString();
        } catch (const ENError& E) {
            EXPECT_TRUE(E.Msg().startsWith(Refused + AReason)) << E.Msg().toStdString();
        }
        EXPECT_EQ(Settled(Program.Path()), before);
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
    // The share's manifest never becomes a program file.
    EXPECT_EQ(after.count(Release::ManifestName), 0u);
    EXPECT_EQ(TReleaseGuard::LastApplied(Program.Path()), Utc("2026-12-15T12:00:00Z"));
}

TEST_F(SignedShareRelease, FileChangedAfterSigningIsRefused)
{
    // "LONGER" has the same length as "longer" and the time is unchanged, so only the content's
    // hash reveals the change.
    WriteTestFile(Share.Path(), "c.bpl", "package v2 LONGER", 0644, 1500000000);
    ExpectRefused("содержимое файла c.bpl не совпадает с описанием выпуска");
    EXPECT_FALSE(Program.Exists("c.bpl.~new"));
}

// A share in the wrong hands keeps the signed manifest but leaves files as the folder has them.
TEST_F(SignedShareRelease, FilesHeldBackByTheShareAreRefused)
{
    struct Case {
        const char* What;
        std::function<void()> Change;
        const char* Reason;
    };
    const Case cases[] = {
        {"an old package left in place", [&] { WriteTestFile(Share.Path(), "c.bpl", "package v1", 0644, 1400000000); },
            "файл c.bpl в папке программы не совпадает с описанием выпуска"},
        {"a package the release removed kept", [&] {
             WriteTestFile(Share.Path(), "b.bpl", "a package the new version dropped", 0644, 1400000000);
         }, "файл b.bpl остаётся в папке программы, но его нет в описании выпуска"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // The manifest is read before and after the change to prove the refusal comes from
        // comparing the share with the manifest, not from a changed manifest.
        const QByteArray manifest = Share.Read(Release::ManifestName);
        c.Change();
        ASSERT_EQ(Share.Read(Release::ManifestName), manifest);
        ExpectRefused(QString::fromUtf8(c.Reason));
        Fill();
    }
}

// A fifo where the share should hold a file never blocks the run: neither the manifest's read
// nor a copy waits for a writer that never comes.
TEST_F(SignedShareRelease, FifoInTheShareIsRefusedWithoutWaiting)
{
    {
        ASSERT_TRUE(QFile::remove(Share.FilePath(Release::ManifestName)));
        ASSERT_EQ(::mkfifo(QFile::encodeName(Share.FilePath(Release::ManifestName)).constData(), 0644), 0);
        // The watchdog opens the fifo's writing end only after a minute; Fired staying false shows
        // the refusal came without blocking on the fifo.
        const FifoWatchdog watchdog(Share.FilePath(Release::ManifestName));
        ExpectRefused("описание выпуска release.~manifest не является обычным файлом");
        EXPECT_FALSE(watchdog.Fired());
    }
    QFile::remove(Share.FilePath(Release::ManifestName));
    Fill();
    // The copies run on their own threads: the share's file turns into a fifo once the first
    // old file has been moved aside.
    bool replaced = false;
    TUpdaterTransaction::SetStepHookForTesting([&] {
        // std::exchange returns the old value, so only the first hook call swaps c.bpl for a fifo.
        if (std::exchange(replaced, true))
            return;
        QFile::remove(Share.FilePath("c.bpl"));
        ::mkfifo(QFile::encodeName(Share.FilePath("c.bpl")).constData(), 0644);
    });
    const FifoWatchdog watchdog(Share.FilePath("c.bpl"));
    const TFolderState before = SnapshotFolder(Program.Path());
    TUpdateFromShare engine(Share.Path(), false, Program.Path());
    try {
        engine.Update(Required);
        ADD_FAILURE() << "applied from a fifo";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Msg(), "Не удалось обновить файл: c.bpl");
    }
    // Cleared here, so later tests do not run with this hook.
    TUpdaterTransaction::SetStepHookForTesting(nullptr);
    EXPECT_TRUE(replaced);
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_EQ(Settled(Program.Path()), before);
}

// A link in the share is followed only while it stays inside the share, to a file as to a
// folder, with the key or without.
TEST_F(SignedShareRelease, FileLinkLeadingOutOfTheShareIsRefused)
{
    const TempFolder outside;
    const QString secret = outside.Write("id_ed25519", "a secret of somebody's");
    // The same link is refused with the key and without it; the ini without the key is written
    // only for the second pass.
    for (const bool signedRelease : {true, false}) {
        SCOPED_TRACE(signedRelease ? "with the key" : "without the key");
        if (!signedRelease)
            WriteTestFile(Program.Path(), "Qeb2Clnt.ini", "[SERVER]\nServerMode=HTTP\n", 0600);
        QFile::remove(Share.FilePath("forms.bpl"));
        ASSERT_TRUE(QFile::link(secret, Share.FilePath("forms.bpl")));
        const TFolderState before = SnapshotFolder(Program.Path());
        TUpdateFromShare engine(Share.Path(), false, Program.Path());
        try {
            engine.Update(Required);
            ADD_FAILURE() << "a file from outside the share was copied";
        } catch (const ENError& E) {
            // Either of the two messages counts as the refusal.
            EXPECT_TRUE(E.Msg().startsWith("Указанный путь: " + Share.Path()) || E.Msg().contains("ведёт за пределы папки"))
                << E.Msg().toStdString();
        }
        EXPECT_FALSE(Program.Exists("forms.bpl"));
        EXPECT_EQ(Settled(Program.Path()), before);
    }
    // Inside the share it is the file it names.
    QFile::remove(Share.FilePath("forms.bpl"));
    // A link that stays inside the share is copied as the file it names.
    ASSERT_TRUE(QFile::link(Share.FilePath("c.bpl"), Share.FilePath("forms.bpl")));
    TUpdateFromShare(Share.Path(), false, Program.Path()).Update(Required);
    EXPECT_EQ(Program.Read("forms.bpl"), "package v2 longer");
}

// The share's form of the chain: "release.~keys" beside the manifest, never a program file.
TEST_F(SignedShareRelease, KeyChainInTheShareLeadsToTheNewKey)
{
    const PublisherKey next(Keys.Path(), QStringLiteral("next.pem"));
    Share.Write("release.~keys", KeyChain({&Publisher, &next}));
    QString output;
    ASSERT_EQ(RunSigningStep(Share.Path(), next.PrivateKeyFile(),
                  {"--resources", Keys.Write("resources.xml", RemoteResourceList().toUtf8()), "--release-time",
                      "2026-12-16T12:00:00Z", "--valid-days", "3650"},
                  &output),
        0)
        << output.toStdString();
    TUpdateFromShare(Share.Path(), false, Program.Path()).Update(Required);
    EXPECT_EQ(Program.Read("c.bpl"), "package v2 longer");
    // The chain is read from the share but never copied into the program folder.
    EXPECT_FALSE(Program.Exists("release.~keys"));
    EXPECT_TRUE(Program.Read(ReleaseRecordName).contains("\nkey " + next.PublicKeyBase64().toLatin1() + "\n"));
}

TEST_F(SignedShareRelease, ShareWithoutManifestIsRefusedBeforeAnythingIsTouched)
{
    // Without a manifest the refusal comes before anything is copied, so even the full snapshot,
    // with its ".~new" files, stays the same.
    QFile::remove(Share.FilePath(Release::ManifestName));
    const TFolderState before = SnapshotFolder(Program.Path());
    ExpectRefused("описание выпуска не найдено");
    EXPECT_EQ(SnapshotFolder(Program.Path()), before);
}

} // namespace
