// The publisher's signing step and the server that hands a signed release out, as the real
// program: keys made by openssl, replies read off a loopback socket.

#include "AppServerClient.h"

#include "common/ReleaseManifest.h"
#include "support/AppServerProcess.h"
#include "support/PublisherKey.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QCryptographicHash>
#include <QFile>

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <map>

namespace {

// One resource, ALL, with masks for top-level files and for files directly under sub. The signing
// step and the server both get it, and the manifest must carry this text exactly.
const char* EverythingList = "<RESOURCELIST><RESOURCE><RESOURCE NAME=\"ALL\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"*\"/>"
                             "<ITEM PATH=\"sub\\*\"/></ITEM></RESOURCE></RESOURCE></RESOURCELIST>";

// QByteArray::toHex gives lower-case hex, which is the form compared against the manifest and the
// served attributes.
std::string Hex(const QByteArray& AData)
{
    return QCryptographicHash::hash(AData, QCryptographicHash::Sha256).toHex().toStdString();
}

// Keys is declared before Publisher, so Keys.Path() already exists when Publisher is built.
class SigningStep : public testing::Test {
protected:
    void SetUp() override
    {
        // The published files include a name with a blank and one inside a subfolder.
        Folder.Write("MAINCONTROLLER.EXE", "client program\n");
        Folder.Write("a b.bpl", "a package with a blank");
        Folder.Write("sub/form.bpl", "a form");
        Resources = Keys.Write("resources.xml", EverythingList);
    }

    TempFolder Keys;
    TempFolder Folder;
    PublisherKey Publisher{Keys.Path()};
    QString Resources;
};

TEST_F(SigningStep, RefusesAKeyOthersMayReadAndWritesNothing)
{
    // Each mode lets group or others read the key. The step must exit with 2, say why, and leave
    // neither manifest nor signature behind.
    for (const QFile::Permissions mode : {QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup}) {
        QFile::setPermissions(Publisher.PrivateKeyFile(), mode);
        QString output;
        EXPECT_EQ(RunSigningStep(Folder.Path(), Publisher.PrivateKeyFile(), {"--resources", Resources}, &output), 2);
        EXPECT_TRUE(output.contains("may be read by others")) << output.toStdString();
        EXPECT_FALSE(Folder.Exists(Release::ManifestName));
        EXPECT_FALSE(Folder.Exists(Release::SignatureName));
    }
    QString output;
    // Owner-only access is restored, so the next two failures come from a missing key file and an
    // unreadable --release-time.
    QFile::setPermissions(Publisher.PrivateKeyFile(), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(RunSigningStep(Folder.Path(), Keys.FilePath("absent.pem"), {}, &output), 2) << output.toStdString();
    EXPECT_EQ(RunSigningStep(Folder.Path(), Publisher.PrivateKeyFile(), {"--release-time", "yesterday"}, &output), 2);
    EXPECT_TRUE(output.contains("--release-time")) << output.toStdString();
    EXPECT_FALSE(Folder.Exists(Release::ManifestName));
}

TEST_F(SigningStep, WritesAManifestOfEveryPublishedFileThatTheKeyVerifies)
{
    QString output;
    // The release time is given in ISO form with Z and compared with the same text parsed by Qt.
    ASSERT_EQ(RunSigningStep(Folder.Path(), Publisher.PrivateKeyFile(),
                  {"--resources", Resources, "--release-time", "2026-12-15T12:30:00Z"}, &output),
        0)
        << output.toStdString();
    EXPECT_TRUE(output.contains("signed 3 files")) << output.toStdString();
    const QByteArray text = Folder.Read(Release::ManifestName);
    const TReleaseManifest manifest = TReleaseManifest::Parse(text);
    EXPECT_EQ(manifest.Time, QDateTime::fromString("2026-12-15T12:30:00Z", Qt::ISODate));
    EXPECT_EQ(manifest.Resources, QString::fromUtf8(EverythingList));
    // Each entry maps a key to its size and hex hash. "client program\n" is 15 bytes, "a package
    // with a blank" 22 and "a form" 6. The subfolder file written as sub/form.bpl is keyed with a
    // backslash.
    std::map<QString, std::pair<qint64, std::string>> files;
    for (const TReleaseFile& file : manifest.Files)
        files[file.Key] = {file.Size, file.Sha256.toHex().toStdString()};
    EXPECT_EQ(files, (std::map<QString, std::pair<qint64, std::string>> {
                         {"MAINCONTROLLER.EXE", {15, Hex("client program\n")}},
                         {"a b.bpl", {22, Hex("a package with a blank")}},
                         {"sub\\form.bpl", {6, Hex("a form")}},
                     }));
    // The signature file holds Base64, which is decoded before checking it against the public key.
    EXPECT_TRUE(VerifyRelease(text, QByteArray::fromBase64(Folder.Read(Release::SignatureName)), Publisher.PublicKeyBase64()));

    // Signing again (a new release) never lists the release's own files as published ones.
    ASSERT_EQ(RunSigningStep(Folder.Path(), Publisher.PrivateKeyFile(), {"--resources", Resources}), 0);
    // The manifest and signature now sit in the folder and "*" matches them, yet the count stays
    // at 3.
    EXPECT_EQ(TReleaseManifest::Parse(Folder.Read(Release::ManifestName)).Files.size(), 3u);
}

struct Served {
    std::map<std::string, std::string> Sha256; // copy name -> SHA256 attribute
    std::string Manifest;                      // decoded
    std::string Signature;
    bool HasRelease = false;
};

// Gathers NAME to SHA256 for every FILE anywhere in the reply. Without RELEASE, pugixml's null
// node gives empty text and an empty attribute, so Manifest and Signature stay empty and
// HasRelease is false.
Served ReadCompare(const std::string& AReply)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(AReply.c_str())) << AReply;
    Served served;
    for (const pugi::xpath_node& node : doc.select_nodes("//FILE"))
        served.Sha256[node.node().attribute("NAME").value()] = node.node().attribute("SHA256").value();
    const pugi::xml_node release = doc.document_element().child("RELEASE");
    served.HasRelease = bool(release);
    served.Manifest = QByteArray::fromBase64(release.text().get()).toStdString();
    served.Signature = release.attribute("signature").value();
    return served;
}

TEST_F(SigningStep, ServerHandsTheReleaseOutAsSignedAndNeverSignsItself)
{
    AppServerProcess unsignedServer(Folder.Path(), {"--resources", Resources});
    AppServerClient unsignedClient(unsignedServer.Port());
    unsignedClient.LoginNobody();
    // The request sends an empty FILE and asks about resource ALL.
    const std::string compare = MakeTask("CLIENTUPDATE", "compare_files", {}, "<FILE/><RESOURCE><RESOURCE NAME=\"ALL\"/></RESOURCE>");
    const std::string plain = unsignedClient.Process(compare);
    EXPECT_FALSE(ReadCompare(plain).HasRelease);
    // With no manifest, no SHA256 appears anywhere in the reply.
    EXPECT_EQ(plain.find("SHA256"), std::string::npos);

    ASSERT_EQ(RunSigningStep(Folder.Path(), Publisher.PrivateKeyFile(), {"--resources", Resources}), 0);
    // A published file changed after signing keeps the hash the publisher signed.
    Folder.Write("a b.bpl", "changed on the server");
    // This second server starts after signing, while the unsigned one is still running.
    AppServerProcess server(Folder.Path(), {"--resources", Resources});
    AppServerClient client(server.Port());
    client.LoginNobody();
    Served served = ReadCompare(client.Process(compare));
    ASSERT_TRUE(served.HasRelease);
    EXPECT_EQ(served.Manifest, Folder.Read(Release::ManifestName).toStdString());
    // The signature file is trimmed, so a trailing newline does not break the comparison.
    EXPECT_EQ(served.Signature, Folder.Read(Release::SignatureName).trimmed().toStdString());
    EXPECT_EQ(served.Sha256, (std::map<std::string, std::string> {
                                 {"MAINCONTROLLER.EXE", Hex("client program\n")},
                                 {"a b.bpl", Hex("a package with a blank")},
                                 {"sub\\form.bpl", Hex("a form")},
                             }));

    // Signed anew while the server runs: the next reply carries the new release.
    Folder.Write("new.bpl", "added");
    // Signing again picks up new.bpl and the changed content of "a b.bpl", so both hashes in the
    // next reply are the ones just signed.
    ASSERT_EQ(RunSigningStep(Folder.Path(), Publisher.PrivateKeyFile(), {"--resources", Resources}), 0);
    served = ReadCompare(client.Process(compare));
    EXPECT_EQ(served.Manifest, Folder.Read(Release::ManifestName).toStdString());
    EXPECT_EQ(served.Sha256.at("new.bpl"), Hex("added"));
    EXPECT_EQ(served.Sha256.at("a b.bpl"), Hex("changed on the server"));
    // The manifest itself is never offered as a file.
    EXPECT_EQ(served.Sha256.count(Release::ManifestName.toStdString()), 0u);
}

} // namespace
