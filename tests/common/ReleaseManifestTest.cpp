// The signed release's manifest and signatures: its text read back as written whatever the
// names hold, every break of its format refused, and signatures that the openssl tool makes
// and checks alike.

#include "common/ReleaseManifest.h"
#include "platform/Exceptions.h"

#include "support/PublisherKey.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace {

QByteArray Sha(const QByteArray& AData)
{
    return QCryptographicHash::hash(AData, QCryptographicHash::Sha256);
}

TReleaseManifest Sample()
{
    TReleaseManifest manifest;
    manifest.Time = QDateTime::fromString(QStringLiteral("2026-12-15T23:00:00Z"), Qt::ISODate);
    manifest.Resources = QStringLiteral("<RESOURCELIST>\r\n  <RESOURCE NAME=\"a b\"/> 100%\r\n</RESOURCELIST>");
    manifest.Files.push_back({QStringLiteral("MAINCONTROLLER.EXE"), 12, Sha("client")});
    manifest.Files.push_back({QStringLiteral("forms\\a b%20c.bpl"), 0, Sha("")});
    manifest.Files.push_back({QStringLiteral("Отчёты\\line\nfeed\t.fr3"), 1234567890123, Sha("report")});
    return manifest;
}

TEST(ReleaseManifest, ReadsBackWhatItWroteWhateverTheNamesHold)
{
    const TReleaseManifest manifest = Sample();
    const QByteArray text = manifest.Serialize();
    // One line per entry: blanks, line feeds and "%" in names never split one.
    EXPECT_EQ(text.count('\n'), 7) << text.toStdString();
    const TReleaseManifest back = TReleaseManifest::Parse(text);
    EXPECT_EQ(back.Time, manifest.Time);
    EXPECT_EQ(back.Resources, manifest.Resources);
    ASSERT_EQ(back.Files.size(), manifest.Files.size());
    for (size_t i = 0; i < back.Files.size(); ++i) {
        EXPECT_EQ(back.Files[i].Key, manifest.Files[i].Key);
        EXPECT_EQ(back.Files[i].Size, manifest.Files[i].Size);
        EXPECT_EQ(back.Files[i].Sha256, manifest.Files[i].Sha256);
    }
    EXPECT_EQ(back.Serialize(), text);
    // Keys are found as file lists compare them: ignoring case.
    ASSERT_NE(back.Find(QStringLiteral("FORMS\\A B%20C.BPL")), nullptr);
    EXPECT_EQ(back.Find(QStringLiteral("FORMS\\A B%20C.BPL"))->Size, 0);
    EXPECT_EQ(back.Find(QStringLiteral("forms\\other.bpl")), nullptr);
}

TEST(ReleaseManifest, EveryBreakOfTheFormatIsRefused)
{
    const QByteArray good = Sample().Serialize();
    const QByteArray hash = Sha("x").toHex();
    struct Case {
        const char* What;
        QByteArray Text;
    };
    const Case cases[] = {
        {"no mark", QByteArray(good).replace("UPDATER-RELEASE 1", "UPDATER-RELEASE 2")},
        {"no end", QByteArray(good).replace("end\n", "")},
        {"cut short", good.left(good.size() - 10)},
        {"no final line break", good.chopped(1)},
        {"a local time", QByteArray(good).replace("23:00:00Z", "23:00:00")},
        {"a time of no date", QByteArray(good).replace("2026-12-15", "2026-13-45")},
        {"no resources", QByteArray(good).replace("resources ", "resource ")},
        {"a negative size", QByteArray(good).replace("file 12 ", "file -12 ")},
        {"a size with a sign", QByteArray(good).replace("file 12 ", "file +12 ")},
        {"a hash in capitals", QByteArray(good).replace(Sha("client").toHex(), Sha("client").toHex().toUpper())},
        {"a short hash", QByteArray(good).replace(Sha("client").toHex(), hash.left(62))},
        {"a hash that is no hex", QByteArray(good).replace(Sha("client").toHex(), hash.left(63) + "g")},
        {"a blank in a name", QByteArray(good).replace("MAINCONTROLLER.EXE", "MAIN CONTROLLER.EXE")},
        {"a broken escape", QByteArray(good).replace("MAINCONTROLLER.EXE", "MAIN%2")},
        {"a name that is no UTF-8", QByteArray(good).replace("MAINCONTROLLER.EXE", "MAIN%FF.EXE")},
        {"an empty name", QByteArray(good).replace(" MAINCONTROLLER.EXE", " ")},
        {"a name twice, in another case", QByteArray(good).replace("end\n", "file 1 " + hash + " maincontroller.exe\nend\n")},
        {"an unknown line", QByteArray(good).replace("end\n", "note signed by me\nend\n")},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.Text, good) << c.What;
        EXPECT_THROW(TReleaseManifest::Parse(c.Text), EConvertError) << c.What;
    }
}

TEST(ReleaseManifest, HashesAFileAsTheWholeOfItsBytes)
{
    TempFolder folder;
    const QByteArray content = QByteArray(3 << 20, 'a') + "tail";
    qint64 size = 0;
    EXPECT_EQ(TSha256::OfFile(folder.Write("big.bin", content), &size), Sha(content));
    EXPECT_EQ(size, content.size());
    TSha256 pieces;
    pieces.Update(content.constData(), 100);
    pieces.Update(content.constData() + 100, size_t(content.size() - 100));
    EXPECT_EQ(pieces.Final(), Sha(content));
    EXPECT_EQ(pieces.Final(), Sha("")); // Final starts afresh
    EXPECT_THROW(TSha256::OfFile(folder.FilePath("absent")), EFOpenError);
}

// The signatures the signing step makes and the ones the administrator's openssl makes are one
// and the same thing: another server's tools can sign, and our client checks either.
TEST(ReleaseSignature, VerifiesWithThePublishersKeyOnlyAndAgreesWithOpenssl)
{
    TempFolder folder;
    const PublisherKey publisher(folder.Path());
    const PublisherKey stranger(folder.Path(), QStringLiteral("stranger.pem"));
    const QByteArray text = Sample().Serialize();

    const QByteArray signature = SignRelease(text, publisher.PrivateKeyFile());
    EXPECT_EQ(signature.size(), 64);
    EXPECT_TRUE(VerifyRelease(text, signature, publisher.PublicKeyBase64()));
    EXPECT_FALSE(VerifyRelease(text, signature, stranger.PublicKeyBase64()));
    QByteArray altered = text;
    altered[altered.indexOf("file 12") + 5] = '3';
    EXPECT_FALSE(VerifyRelease(altered, signature, publisher.PublicKeyBase64()));
    EXPECT_FALSE(VerifyRelease(text, signature.left(63), publisher.PublicKeyBase64()));
    EXPECT_FALSE(VerifyRelease(text, QByteArray(), publisher.PublicKeyBase64()));

    const QString manifest = folder.Write("release.~manifest", text);
    const QByteArray theirs = RunOpenssl({"pkeyutl", "-sign", "-rawin", "-inkey", publisher.PrivateKeyFile(), "-in", manifest});
    EXPECT_TRUE(VerifyRelease(text, theirs, publisher.PublicKeyBase64()));
    const QString ours = folder.Write("ours.sig", signature);
    const QString publicPem = folder.Write("public.pem",
        RunOpenssl({"pkey", "-in", publisher.PrivateKeyFile(), "-pubout"}));
    EXPECT_NO_THROW(RunOpenssl({"pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", publicPem, "-in", manifest,
        "-sigfile", ours}));
}

TEST(ReleaseSignature, KeysThatAreNoEd25519KeysAreRefused)
{
    TempFolder folder;
    const QString rsa = folder.Path() + "/rsa.pem";
    RunOpenssl({"genpkey", "-algorithm", "rsa", "-pkeyopt", "rsa_keygen_bits:1024", "-out", rsa});
    EXPECT_THROW(SignRelease("text", rsa), EConvertError);
    EXPECT_THROW(SignRelease("text", folder.FilePath("absent.pem")), EConvertError);
    QString rsaPublic;
    for (const QByteArray& line : RunOpenssl({"pkey", "-in", rsa, "-pubout"}).split('\n'))
        if (!line.startsWith("-----"))
            rsaPublic += QString::fromLatin1(line);
    EXPECT_THROW(VerifyRelease("text", QByteArray(64, 'x'), rsaPublic), EConvertError);
    EXPECT_THROW(VerifyRelease("text", QByteArray(64, 'x'), QStringLiteral("not base64!")), EConvertError);
    EXPECT_THROW(VerifyRelease("text", QByteArray(64, 'x'), QStringLiteral("AAAA")), EConvertError);
}

} // namespace
