#pragma once
// A release as its publisher signed it: every published file with its size and SHA-256, the
// resource list the files were chosen by, and the release time; plus the Ed25519 signature
// over the manifest's exact bytes. The publisher signs where the key lives; a server only
// hands both files out, so a server, a mirror or a path that was taken over cannot make a
// client install what the publisher did not sign.
//
// The manifest is UTF-8 text with "\n" line ends (docs/release-format.md is the contract):
//     UPDATER-RELEASE 2
//     time 2026-12-15T23:00:00Z
//     expires 2027-02-13T23:00:00Z
//     resources <the resource list's text, escaped>
//     file <size> <SHA-256 in 64 lower-case hexadecimal digits> <key, escaped>
//     ...
//     patch <old file's SHA-256> <patch's size> <patch's SHA-256> <key, escaped>
//     ...
//     end
// Version 1 has neither the "expires" line nor "patch" lines; both versions are read. Times are
// UTC to the second. Keys are file-list keys (folder parts joined with "\"), in key order, each
// once ignoring case; a patch names a file of the manifest, at most once per old hash. Escaped
// texts write "%", every character below 0x21 and 0x7F as "%" and two hexadecimal digits of the
// UTF-8 byte. The signature file holds the Base64 of the 64-byte signature on one line.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <vector>

namespace Release {

// In the root of the signed folder; never a program file, whatever the masks.
inline const QString ManifestName = QStringLiteral("release.~manifest");
inline const QString SignatureName = QStringLiteral("release.~signature");

// Bounds for outside input: a manifest of some hundred thousand files fits.
constexpr qsizetype MaxManifestSize = 64 * 1024 * 1024;
constexpr qsizetype MaxSignatureSize = 1024;
// Patches kept per file: one from each of the last few releases.
constexpr int MaxPatchesPerFile = 16;

bool IsReleaseFileName(const QString& AName);

// A time as the release's files write it, "YYYY-MM-DDTHH:MM:SSZ" (UTC to the second), and back:
// invalid for any other text.
QByteArray UtcStamp(const QDateTime& ATime);
QDateTime ReadUtcStamp(const QByteArray& AText);

} // namespace Release

struct TReleaseFile {
    QString Key;
    qint64 Size = 0;
    QByteArray Sha256; // 32 bytes
};

// A binary delta that turns the file of hash OldSha256 into the manifest's file of the key.
struct TReleasePatch {
    QString Key;
    QByteArray OldSha256; // 32 bytes
    qint64 Size = 0;      // of the patch
    QByteArray Sha256;    // of the patch, 32 bytes
};

struct TReleaseManifest {
    static constexpr int CurrentVersion = 2;

    int Version = CurrentVersion;
    QDateTime Time;    // UTC, whole seconds
    QDateTime Expires; // UTC, whole seconds; invalid in version 1, which never expires
    QString Resources;
    std::vector<TReleaseFile> Files;
    // After every file, in the files' order; each names a file of Files.
    std::vector<TReleasePatch> Patches;

    // Raises EConvertError for what its version cannot hold (version 1 with an expiry or
    // patches, version 2 without an expiry).
    QByteArray Serialize() const;
    // Raises EConvertError naming the line that breaks the format.
    static TReleaseManifest Parse(const QByteArray& AText);
    // The entry of the key ignoring case, or null. Files keeps its entries from the first call on.
    const TReleaseFile* Find(const QString& AKey) const;
    // The patches that make the file of the key, ignoring case.
    std::vector<const TReleasePatch*> PatchesOf(const QString& AKey) const;

private:
    // Folded key to index into Files.
    mutable QHash<QString, size_t> FIndex;
};

// The SHA-256 of bytes fed in pieces.
class TSha256 {
public:
    TSha256();
    ~TSha256();
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;

    void Update(const void* AData, size_t ASize);
    // The digest of everything fed since the last Reset; the object is then reset.
    QByteArray Final();
    void Reset();

    // The digest of a whole file, and the number of bytes it read; raises EFOpenError or
    // EReadError.
    static QByteArray OfFile(const QString& APath, qint64* ASize = nullptr);

private:
    struct Context;
    Context* FContext;
};

// The signature of AText by the Ed25519 private key in the PEM file; raises EConvertError.
QByteArray SignRelease(const QByteArray& AText, const QString& APrivateKeyFile);
// True when ASignature is AText's by the Ed25519 public key given as the Base64 of its DER
// form (the body of its PEM file on one line). A key that is no Ed25519 public key raises
// EConvertError.
bool VerifyRelease(const QByteArray& AText, const QByteArray& ASignature, const QString& APublicKeyBase64);
