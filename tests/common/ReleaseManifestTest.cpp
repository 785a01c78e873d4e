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

// Returns the raw 32-byte SHA-256. The manifest holds its lowercase hex from toHex(), which is why
// the tests search and replace the toHex() form.
QByteArray Sha(const QByteArray& AData)
{
    return QCryptographicHash::hash(AData, QCryptographicHash::Sha256);
}

// Builds a manifest whose names hold a blank, a literal "%20", non-ASCII letters, a line feed and
// a tab. Its resources span CRLF lines and contain "%". Serialize has to escape all of these for
// each entry to stay on one line. Version is left at its default, which the next test shows is
// written as 2.
TReleaseManifest Sample()
{
    TReleaseManifest manifest;
    // Both times are in UTC with a "Z": the same text without the "Z" is refused as a local time.
    // Expires falls 60 days after Time.
    manifest.Time = QDateTime::fromString(QStringLiteral("2026-12-15T23:00:00Z"), Qt::ISODate);
    manifest.Expires = QDateTime::fromString(QStringLiteral("2027-02-13T23:00:00Z"), Qt::ISODate);
    manifest.Resources = QStringLiteral("<RESOURCELIST>\r\n  <RESOURCE NAME=\"a b\"/> 100%\r\n</RESOURCELIST>");
    manifest.Files.push_back({QStringLiteral("MAINCONTROLLER.EXE"), 12, Sha("client")});
    // An empty file: size 0 and the hash of no bytes. "%20" here is literal text, not an escape,
    // and must survive the round trip unchanged.
    manifest.Files.push_back({QStringLiteral("forms\\a b%20c.bpl"), 0, Sha("")});
    // A size above the 32-bit range, so the size field must hold 64-bit values through both
    // writing and reading.
    manifest.Files.push_back({QStringLiteral("Отчёты\\line\nfeed\t.fr3"), 1234567890123, Sha("report")});
    // Read in any order, written grouped by file in the files' order.
    manifest.Patches.push_back({QStringLiteral("Отчёты\\line\nfeed\t.fr3"), Sha("report 1"), 300, Sha("patch r1")});
    // Two patches from different old hashes for one file are allowed. A second patch from the same
    // old hash, or one from the file's current hash, is refused.
    manifest.Patches.push_back({QStringLiteral("MAINCONTROLLER.EXE"), Sha("client 1"), 7, Sha("patch c1")});
    manifest.Patches.push_back({QStringLiteral("MAINCONTROLLER.EXE"), Sha("client 2"), 5, Sha("patch c2")});
    return manifest;
}

// Each line gets its own trailing '\n', so the text ends with a line break, as Parse requires.
QByteArray Lines(std::initializer_list<const char*> ALines)
{
    QByteArray text;
    for (const char* line : ALines)
        text += QByteArray(line) + '\n';
    return text;
}

TEST(ReleaseManifest, ReadsBackWhatItWroteWhateverTheNamesHold)
{
    const TReleaseManifest manifest = Sample();
    // The 11 line breaks are: the mark, time, expires, resources, 3 files, 3 patches and end. So
    // the CRLFs in the resources and the "\n" in a name must be escaped.
    const QByteArray text = manifest.Serialize();
    // One line per entry: blanks, line feeds and "%" in names never split one.
    EXPECT_EQ(text.count('\n'), 11) << text.toStdString();
    EXPECT_TRUE(text.startsWith("UPDATER-RELEASE 2\ntime 2026-12-15T23:00:00Z\nexpires 2027-02-13T23:00:00Z\n"));
    const TReleaseManifest back = TReleaseManifest::Parse(text);
    EXPECT_EQ(back.Version, 2);
    EXPECT_EQ(back.Time, manifest.Time);
    EXPECT_EQ(back.Expires, manifest.Expires);
    EXPECT_EQ(back.Resources, manifest.Resources);
    ASSERT_EQ(back.Files.size(), manifest.Files.size());
    for (size_t i = 0; i < back.Files.size(); ++i) {
        EXPECT_EQ(back.Files[i].Key, manifest.Files[i].Key);
        EXPECT_EQ(back.Files[i].Size, manifest.Files[i].Size);
        EXPECT_EQ(back.Files[i].Sha256, manifest.Files[i].Sha256);
    }
    // Writing the parsed manifest again gives the same bytes, which is what lets a signature over
    // the text stay valid.
    EXPECT_EQ(back.Serialize(), text);
    // Keys are found as file lists compare them: ignoring case.
    ASSERT_NE(back.Find(QStringLiteral("FORMS\\A B%20C.BPL")), nullptr);
    EXPECT_EQ(back.Find(QStringLiteral("FORMS\\A B%20C.BPL"))->Size, 0);
    EXPECT_EQ(back.Find(QStringLiteral("forms\\other.bpl")), nullptr);

    // PatchesOf matches the key regardless of case and returns pointers in the order read. "client
    // 1" comes first because it was pushed before "client 2".
    const auto patches = back.PatchesOf(QStringLiteral("maincontroller.exe"));
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[0]->OldSha256, Sha("client 1"));
    EXPECT_EQ(patches[0]->Size, 7);
    EXPECT_EQ(patches[0]->Sha256, Sha("patch c1"));
    EXPECT_EQ(patches[1]->OldSha256, Sha("client 2"));
    EXPECT_EQ(back.PatchesOf(QStringLiteral("forms\\a b%20c.bpl")).size(), 0u);
    // MAINCONTROLLER.EXE is the first file, so its "client 1" patch line comes before the "report
    // 1" line, though that patch was pushed first.
    EXPECT_LT(text.indexOf("patch " + Sha("client 1").toHex()), text.indexOf("patch " + Sha("report 1").toHex()));
}

// Releases signed before expiries and patches existed stay readable, and a version-1 text is
// written again as it came: the signature covers those exact bytes.
TEST(ReleaseManifest, ReadsTheFirstVersionWhichNeverExpires)
{
    const QByteArray hash = Sha("client").toHex();
    const QByteArray text = Lines({"UPDATER-RELEASE 1", "time 2026-12-15T23:00:00Z", "resources <R/>",
        QByteArray("file 6 " + hash + " MAINCONTROLLER.EXE").constData(), "end"});
    // A version-1 text has no expires line and no patch lines. It parses with an invalid Expires
    // and an empty patch list.
    const TReleaseManifest manifest = TReleaseManifest::Parse(text);
    EXPECT_EQ(manifest.Version, 1);
    EXPECT_FALSE(manifest.Expires.isValid());
    EXPECT_TRUE(manifest.Patches.empty());
    ASSERT_EQ(manifest.Files.size(), 1u);
    EXPECT_EQ(manifest.Serialize(), text);

    TReleaseManifest withExpiry = manifest;
    withExpiry.Expires = manifest.Time.addDays(30);
    // Version and expiry must agree when writing: version 1 with an expiry and version 2 without
    // one both throw EConvertError.
    EXPECT_THROW(withExpiry.Serialize(), EConvertError);
    TReleaseManifest noExpiry = manifest;
    noExpiry.Version = 2;
    EXPECT_THROW(noExpiry.Serialize(), EConvertError);
}

TEST(ReleaseManifest, EveryBreakOfTheFormatIsRefused)
{
    // Every case below is this valid text with exactly one change. "cut short" drops the last 10
    // bytes, ending inside the end line. "a short hash" has 62 hex digits, and the "no hex" case
    // has 63 plus a 'g'.
    const QByteArray good = Sample().Serialize();
    const QByteArray hash = Sha("x").toHex();
    struct Case {
        const char* What;
        QByteArray Text;
    };
    // The duplicate-name case puts a lowercase copy of MAINCONTROLLER.EXE before the empty file's
    // line, so file names are unique regardless of case. The patch cases are added just before
    // "end".
    const Case cases[] = {
        {"no mark", QByteArray(good).replace("UPDATER-RELEASE 2", "UPDATER-RELEASE 3")},
        {"a first version with an expiry", QByteArray(good).replace("UPDATER-RELEASE 2", "UPDATER-RELEASE 1")},
        {"no expiry", QByteArray(good).replace("expires 2027-02-13T23:00:00Z\n", "")},
        {"an expiry before the release", QByteArray(good).replace("expires 2027-02-13", "expires 2026-12-14")},
        {"an expiry at the release", QByteArray(good).replace("expires 2027-02-13", "expires 2026-12-15")},
        {"an expiry of no date", QByteArray(good).replace("2027-02-13", "2027-02-30")},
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
        {"a name twice, in another case", QByteArray(good).replace("file 0 ", "file 1 " + hash + " maincontroller.exe\nfile 0 ")},
        {"an unknown line", QByteArray(good).replace("end\n", "note signed by me\nend\n")},
        {"a file after the patches", QByteArray(good).replace("end\n", "file 1 " + hash + " late.bpl\nend\n")},
        {"a patch of no file", QByteArray(good).replace("end\n", "patch " + hash + " 3 " + hash + " other.bpl\nend\n")},
        {"a patch of a file named in another case",
            QByteArray(good).replace("end\n", "patch " + hash + " 3 " + hash + " maincontroller.exe\nend\n")},
        {"a patch from the file it makes",
            QByteArray(good).replace("end\n", "patch " + Sha("client").toHex() + " 3 " + hash + " MAINCONTROLLER.EXE\nend\n")},
        {"a second patch from one old file",
            QByteArray(good).replace("end\n", "patch " + Sha("client 1").toHex() + " 3 " + hash + " MAINCONTROLLER.EXE\nend\n")},
        {"a patch with a field short", QByteArray(good).replace("patch " + Sha("client 1").toHex() + " 7 ", "patch 7 ")},
        {"a patch of a negative size", QByteArray(good).replace(" 7 " + Sha("patch c1").toHex(), " -7 " + Sha("patch c1").toHex())},
        {"a patch hash in capitals", QByteArray(good).replace(Sha("patch c1").toHex(), Sha("patch c1").toHex().toUpper())},
    };
    for (const Case& c : cases) {
        // A replace whose pattern no longer occurs leaves the good text unchanged. This stops with
        // the case's name before Parse is tried on valid input.
        ASSERT_NE(c.Text, good) << c.What;
        EXPECT_THROW(TReleaseManifest::Parse(c.Text), EConvertError) << c.What;
    }
}

TEST(ReleaseManifest, BoundsThePatchesOfAFile)
{
    TReleaseManifest manifest = Sample();
    manifest.Patches.clear();
    // i runs from 0 to the bound inclusive, so one file gets one patch more than allowed. Each
    // patch has a distinct old hash, so only the count can cause the refusal.
    for (int i = 0; i <= Release::MaxPatchesPerFile; ++i)
        manifest.Patches.push_back({QStringLiteral("MAINCONTROLLER.EXE"), Sha(QByteArray::number(i)), 1, Sha("p")});
    EXPECT_THROW(TReleaseManifest::Parse(manifest.Serialize()), EConvertError);
    manifest.Patches.pop_back();
    // After pop_back exactly MaxPatchesPerFile patches remain, and they are all read back.
    EXPECT_EQ(TReleaseManifest::Parse(manifest.Serialize()).Patches.size(), size_t(Release::MaxPatchesPerFile));
}

TEST(ReleaseManifest, HashesAFileAsTheWholeOfItsBytes)
{
    TempFolder folder;
    // 3 << 20 is 3145728 bytes of 'a' plus the 4-byte "tail", 3145732 in all. The hash must take
    // in the tail at the far end.
    const QByteArray content = QByteArray(3 << 20, 'a') + "tail";
    qint64 size = 0;
    // OfFile also reports the number of bytes it read through the optional pointer.
    EXPECT_EQ(TSha256::OfFile(folder.Write("big.bin", content), &size), Sha(content));
    EXPECT_EQ(size, content.size());
    TSha256 pieces;
    // Feeding the bytes in two pieces, split at 100, must give the same hash as hashing them in
    // one go.
    pieces.Update(content.constData(), 100);
    pieces.Update(content.constData() + 100, size_t(content.size() - 100));
    EXPECT_EQ(pieces.Final(), Sha(content));
    EXPECT_EQ(pieces.Final(), Sha("")); // Final starts afresh
    // A missing file raises EFOpenError rather than giving the hash of nothing.
    EXPECT_THROW(TSha256::OfFile(folder.FilePath("absent")), EFOpenError);
}

// The signatures the signing step makes and the ones the administrator's openssl makes are one
// and the same thing: another server's tools can sign, and our client checks either.
TEST(ReleaseSignature, VerifiesWithThePublishersKeyOnlyAndAgreesWithOpenssl)
{
    TempFolder folder;
    const PublisherKey publisher(folder.Path());
    // A second key pair in the same folder under another file name, used to show that a valid
    // signature fails under a key it was not made with.
    const PublisherKey stranger(folder.Path(), QStringLiteral("stranger.pem"));
    const QByteArray text = Sample().Serialize();

    const QByteArray signature = SignRelease(text, publisher.PrivateKeyFile());
    // 64 bytes is the size of an Ed25519 signature.
    EXPECT_EQ(signature.size(), 64);
    EXPECT_TRUE(VerifyRelease(text, signature, publisher.PublicKeyBase64()));
    EXPECT_FALSE(VerifyRelease(text, signature, stranger.PublicKeyBase64()));
    QByteArray altered = text;
    // Offset 5 in "file 12" is the '1', so the size becomes 32: one changed byte fails
    // verification.
    altered[altered.indexOf("file 12") + 5] = '3';
    EXPECT_FALSE(VerifyRelease(altered, signature, publisher.PublicKeyBase64()));
    // A signature one byte short, and an empty one, verify as false rather than throwing.
    EXPECT_FALSE(VerifyRelease(text, signature.left(63), publisher.PublicKeyBase64()));
    EXPECT_FALSE(VerifyRelease(text, QByteArray(), publisher.PublicKeyBase64()));

    const QString manifest = folder.Write("release.~manifest", text);
    // -rawin makes openssl sign the manifest bytes themselves, with no digest step. The resulting
    // signature must pass our verification.
    const QByteArray theirs = RunOpenssl({"pkeyutl", "-sign", "-rawin", "-inkey", publisher.PrivateKeyFile(), "-in", manifest});
    EXPECT_TRUE(VerifyRelease(text, theirs, publisher.PublicKeyBase64()));
    const QString ours = folder.Write("ours.sig", signature);
    const QString publicPem = folder.Write("public.pem",
        RunOpenssl({"pkey", "-in", publisher.PrivateKeyFile(), "-pubout"}));
    // RunOpenssl is expected to throw when openssl fails, so no throw means openssl accepted our
    // signature with the public key derived from the private one.
    EXPECT_NO_THROW(RunOpenssl({"pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", publicPem, "-in", manifest,
        "-sigfile", ours}));
}

TEST(ReleaseSignature, KeysThatAreNoEd25519KeysAreRefused)
{
    TempFolder folder;
    const QString rsa = folder.Path() + "/rsa.pem";
    // The 1024-bit RSA key only needs to be of the wrong type.
    RunOpenssl({"genpkey", "-algorithm", "rsa", "-pkeyopt", "rsa_keygen_bits:1024", "-out", rsa});
    EXPECT_THROW(SignRelease("text", rsa), EConvertError);
    // A key file that does not exist is also an EConvertError, not a file-open error.
    EXPECT_THROW(SignRelease("text", folder.FilePath("absent.pem")), EConvertError);
    QString rsaPublic;
    // The PEM armor lines are dropped, leaving the bare base64 text that VerifyRelease takes as a
    // public key.
    for (const QByteArray& line : RunOpenssl({"pkey", "-in", rsa, "-pubout"}).split('\n'))
        if (!line.startsWith("-----"))
            rsaPublic += QString::fromLatin1(line);
    EXPECT_THROW(VerifyRelease("text", QByteArray(64, 'x'), rsaPublic), EConvertError);
    EXPECT_THROW(VerifyRelease("text", QByteArray(64, 'x'), QStringLiteral("not base64!")), EConvertError);
    // "AAAA" is valid base64 but far too short to be a key.
    EXPECT_THROW(VerifyRelease("text", QByteArray(64, 'x'), QStringLiteral("AAAA")), EConvertError);
}

} // namespace
