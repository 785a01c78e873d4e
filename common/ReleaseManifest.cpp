/*
 * Reads and writes the release manifest text, hashes files with SHA-256, and signs or verifies
 * bytes with Ed25519 through OpenSSL. Serialize builds the lines from a TReleaseManifest. Parse
 * checks the lines strictly in order: mark, time, optional expiry, resources, file lines, patch
 * lines, end. It raises EConvertError naming the first bad line. Both share Escape/Unescape, the
 * stamp helpers and FoldKey, so text that Serialize writes reads back to the same values. Find
 * keeps a lazily built index into Files, keyed by the case-folded key.
 */
#include "common/ReleaseManifest.h"

#include "common/ReleaseKeyChain.h"

#include "platform/Exceptions.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QTimeZone>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// The first line is this prefix followed by the version digit, e.g. "UPDATER-RELEASE 2".
const QByteArray MarkPrefix = "UPDATER-RELEASE ";
// Used on a UTC time in UtcStamp, this gives 20 characters, e.g. "2026-12-15T23:00:00Z".
const QString TimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'");

// Escapes the UTF-8 bytes "%", space, every control below 0x21 and 0x7F as "%" plus two upper-case
// hexadecimal digits, e.g. "a b" becomes "a%20b". An escaped text therefore holds no space or line
// break and fits one space-separated field. Bytes from 0x80 up pass unchanged, so non-ASCII text
// stays raw UTF-8.
QByteArray Escape(const QString& AText)
{
    static const char Hex[] = "0123456789ABCDEF";
    const QByteArray bytes = AText.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '%' || b < 0x21 || b == 0x7F) {
            out += '%';
            out += Hex[b >> 4];
            out += Hex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// Gives 0 to 15 for a hexadecimal digit of either case and -1 for anything else.
int HexDigit(char AChar)
{
    if (AChar >= '0' && AChar <= '9')
        return AChar - '0';
    if (AChar >= 'a' && AChar <= 'f')
        return AChar - 'a' + 10;
    if (AChar >= 'A' && AChar <= 'F')
        return AChar - 'A' + 10;
    return -1;
}

// Always throws; ALine is the 1-based line number shown in the message.
[[noreturn]] void Bad(int ALine, const QString& AReason)
{
    throw EConvertError(QStringLiteral("Release manifest, line %1: %2").arg(ALine).arg(AReason));
}

// Reverses Escape: each "%" must be followed by two hexadecimal digits of either case, and the
// resulting bytes must be valid UTF-8.
QString Unescape(const QByteArray& AText, int ALine)
{
    QByteArray bytes;
    bytes.reserve(AText.size());
    for (qsizetype i = 0; i < AText.size(); ++i) {
        if (AText[i] != '%') {
            bytes += AText[i];
            continue;
        }
        // Requiring index i + 2 to exist means a "%" in the last two bytes gives high = -1 and so
        // low = -1; for "a%4" (size 3, i = 1), 3 < 3 fails and the escape is broken.
        const int high = i + 2 < AText.size() ? HexDigit(AText[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(AText[i + 2]) : -1;
        if (low < 0)
            Bad(ALine, QStringLiteral("a broken escape"));
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // The stateless decoder judges the whole byte string in one call, so any invalid sequence sets
    // hasError.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        Bad(ALine, QStringLiteral("a text that is no UTF-8"));
    return text;
}

// Case folding is the one rule for comparing names: uniqueness in Parse, patch lookup, Find,
// PatchesOf and the grouping in Serialize. All of them must fold the same way for a key to match.
QString FoldKey(const QString& AKey)
{
    return AKey.toCaseFolded();
}

QByteArray Stamp(const QDateTime& ATime)
{
    return Release::UtcStamp(ATime);
}

// The line must begin with AName, e.g. "time ", and the rest must be an exact stamp.
QDateTime ReadStamp(const QByteArray& ALine, const QByteArray& AName, int ANumber, const QString& AWhat)
{
    if (!ALine.startsWith(AName))
        Bad(ANumber, QStringLiteral("no %1").arg(AWhat));
    const QDateTime result = Release::ReadUtcStamp(ALine.mid(AName.size()));
    if (!result.isValid())
        Bad(ANumber, QStringLiteral("a %1 that is not YYYY-MM-DDTHH:MM:SSZ").arg(AWhat));
    return result;
}

// The round trip through QByteArray::number rejects any non-canonical spelling such as "+5", "007"
// or " 5". Negative values are rejected too, so each size has exactly one spelling.
qint64 ReadSize(const QByteArray& AField, int ANumber)
{
    bool ok = false;
    const qint64 size = AField.toLongLong(&ok);
    if (!ok || size < 0 || AField != QByteArray::number(size))
        Bad(ANumber, QStringLiteral("a size that is no number"));
    return size;
}

// Accepts only 64 lower-case hexadecimal digits; the fromHex round trip catches characters that
// fromHex alone would skip. Returns the 32 raw bytes.
QByteArray ReadHash(const QByteArray& AHex, int ANumber)
{
    if (AHex.size() != 64 || AHex.toLower() != AHex || QByteArray::fromHex(AHex).toHex() != AHex)
        Bad(ANumber, QStringLiteral("a SHA-256 that is not 64 hexadecimal digits"));
    return QByteArray::fromHex(AHex);
}

// These deleters free the OpenSSL key and context on every exit path, exceptions included.
struct TKeyFree {
    void operator()(EVP_PKEY* AKey) const { EVP_PKEY_free(AKey); }
};
struct TContextFree {
    void operator()(EVP_MD_CTX* AContext) const { EVP_MD_CTX_free(AContext); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TContext = std::unique_ptr<EVP_MD_CTX, TContextFree>;

// A null key, as a failed parse leaves, raises the same error as a key of another type.
void RequireEd25519(const EVP_PKEY* AKey, const QString& AWhat)
{
    if (AKey == nullptr || EVP_PKEY_id(AKey) != EVP_PKEY_ED25519)
        throw EConvertError(QStringLiteral("%1 is no Ed25519 key").arg(AWhat));
}

} // namespace

// Converts to UTC first, so 01:00 at UTC+1 is written as "T00:00:00Z"; the format drops
// milliseconds.
QByteArray Release::UtcStamp(const QDateTime& ATime)
{
    return ATime.toUTC().toString(TimeFormat).toLatin1();
}

QDateTime Release::ReadUtcStamp(const QByteArray& AText)
{
    // Read as UTC from the start: a local reading would trip over the hour a clock skips.
    const QDate date = QDate::fromString(QString::fromLatin1(AText.left(10)), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(QString::fromLatin1(AText.mid(11, 8)), QStringLiteral("HH:mm:ss"));
    const QDateTime result(date, time, QTimeZone::utc());
    // Beyond the fixed length and separators, the round trip through UtcStamp rejects text that
    // parsed but is not the exact canonical form.
    if (AText.size() != 20 || AText[10] != 'T' || AText[19] != 'Z' || !result.isValid() || UtcStamp(result) != AText)
        return QDateTime();
    return result;
}

// An exact, case-sensitive comparison against the three fixed names.
bool Release::IsReleaseFileName(const QString& AName)
{
    return AName == ManifestName || AName == SignatureName || AName == KeyChainName;
}

QByteArray TReleaseManifest::Serialize() const
{
    // The version rules are checked before anything is written, so no partial text is ever
    // returned.
    if (Version != 1 && Version != 2)
        throw EConvertError(QStringLiteral("Release manifest: no version %1").arg(Version));
    if (Version == 1 && (Expires.isValid() || !Patches.empty()))
        throw EConvertError(QStringLiteral("Release manifest: version 1 holds no expiry and no patches"));
    if (Version == 2 && !Expires.isValid())
        throw EConvertError(QStringLiteral("Release manifest: version 2 needs an expiry"));
    // Files are written in the order of the vector; nothing is sorted here.
    QByteArray out = MarkPrefix + QByteArray::number(Version) + '\n';
    out += "time " + Stamp(Time) + '\n';
    if (Version == 2)
        out += "expires " + Stamp(Expires) + '\n';
    out += "resources " + Escape(Resources) + '\n';
    for (const TReleaseFile& file : Files)
        out += "file " + QByteArray::number(file.Size) + ' ' + file.Sha256.toHex() + ' ' + Escape(file.Key) + '\n';
    // Grouped by file in the files' order, whatever order they were read in, so that the text
    // written for one release is always the same.
    QHash<QString, std::vector<const TReleasePatch*>> byKey;
    // A patch whose folded key matches no file is grouped here but never written.
    for (const TReleasePatch& patch : Patches)
        byKey[FoldKey(patch.Key)].push_back(&patch);
    // Each patch line is written with the file's own key, so its case matches the file line, as
    // Parse demands.
    for (const TReleaseFile& file : Files)
        for (const TReleasePatch* patch : byKey.value(FoldKey(file.Key)))
            out += "patch " + patch->OldSha256.toHex() + ' ' + QByteArray::number(patch->Size) + ' '
                + patch->Sha256.toHex() + ' ' + Escape(file.Key) + '\n';
    out += "end\n";
    return out;
}

TReleaseManifest TReleaseManifest::Parse(const QByteArray& AText)
{
    // The size bound is checked before any splitting, so oversized input costs no parsing.
    if (AText.size() > Release::MaxManifestSize)
        Bad(1, QStringLiteral("larger than %1 bytes").arg(Release::MaxManifestSize));
    if (!AText.endsWith('\n'))
        Bad(1, QStringLiteral("the text does not end with a line break"));
    // Dropping the final "\n" before splitting means "a\nb\n" gives ["a","b"]; an empty element
    // can only come from a blank line.
    const QList<QByteArray> lines = AText.chopped(1).split('\n');
    TReleaseManifest manifest;
    if (lines.first() == MarkPrefix + '1')
        manifest.Version = 1;
    else if (lines.first() == MarkPrefix + '2')
        manifest.Version = 2;
    else
        Bad(1, QStringLiteral("no \"%1\" mark of version 1 or 2").arg(QString::fromLatin1(MarkPrefix.trimmed())));
    // The header is the mark, time, optional expiry and resources. With "end" that needs at least
    // headerLines + 1 lines, which keeps the indexed reads below in range; a version 2 manifest
    // without files has 5 lines.
    const qsizetype headerLines = manifest.Version == 1 ? 3 : 4;
    if (lines.size() < headerLines + 1 || lines.last() != "end")
        Bad(int(lines.size()), QStringLiteral("no closing \"end\""));

    qsizetype line = 1;
    manifest.Time = ReadStamp(lines[line], "time ", int(line + 1), QStringLiteral("release time"));
    ++line;
    if (manifest.Version == 2) {
        manifest.Expires = ReadStamp(lines[line], "expires ", int(line + 1), QStringLiteral("expiry"));
        // The expiry must be strictly later than the release time; equal times fail.
        if (manifest.Expires <= manifest.Time)
            Bad(int(line + 1), QStringLiteral("an expiry that is not after the release time"));
        ++line;
    }
    if (!lines[line].startsWith("resources "))
        Bad(int(line + 1), QStringLiteral("no resource list"));
    // mid(10) skips "resources "; an empty resource list is allowed.
    manifest.Resources = Unescape(lines[line].mid(10), int(line + 1));
    ++line;

    QHash<QString, qsizetype> seen;
    // The line + 1 < size bound stops before the last line, which is known to be "end". A "file"
    // line after a patch line is caught by the patch loop.
    for (; line + 1 < lines.size() && lines[line].startsWith("file "); ++line) {
        const int number = int(line + 1);
        // Escaped fields hold no spaces, so exactly four fields are expected; a doubled space adds
        // an empty field and fails.
        const QList<QByteArray> fields = lines[line].split(' ');
        if (fields.size() != 4)
            Bad(number, QStringLiteral("not \"file <size> <SHA-256> <name>\""));
        TReleaseFile file;
        file.Size = ReadSize(fields[1], number);
        file.Sha256 = ReadHash(fields[2], number);
        file.Key = Unescape(fields[3], number);
        if (file.Key.isEmpty())
            Bad(number, QStringLiteral("an empty name"));
        if (seen.contains(FoldKey(file.Key)))
            Bad(number, QStringLiteral("the name \"%1\" a second time").arg(file.Key));
        // The stored index into Files lets the patch loop reach the target file.
        seen.insert(FoldKey(file.Key), qsizetype(manifest.Files.size()));
        manifest.Files.push_back(std::move(file));
    }

    QHash<QString, int> patchesOf;
    QSet<QByteArray> patchSeen;
    // Every line left before "end" must be a patch. Version 1 has no patches, so such a line there
    // is reported with the file-line format.
    for (; line + 1 < lines.size(); ++line) {
        const int number = int(line + 1);
        const QList<QByteArray> fields = lines[line].split(' ');
        if (manifest.Version == 1 || fields.size() != 5 || fields[0] != "patch")
            Bad(number, manifest.Version == 1 ? QStringLiteral("not \"file <size> <SHA-256> <name>\"")
                                              : QStringLiteral("not \"patch <old SHA-256> <size> <SHA-256> <name>\""));
        TReleasePatch patch;
        patch.OldSha256 = ReadHash(fields[1], number);
        patch.Size = ReadSize(fields[2], number);
        patch.Sha256 = ReadHash(fields[3], number);
        patch.Key = Unescape(fields[4], number);
        const auto file = seen.constFind(FoldKey(patch.Key));
        if (file == seen.constEnd())
            Bad(number, QStringLiteral("a patch of \"%1\", which is no file of the release").arg(patch.Key));
        const TReleaseFile& target = manifest.Files[size_t(*file)];
        // Requiring the exact case of the file key makes what Serialize writes read back
        // unchanged.
        if (patch.Key != target.Key)
            Bad(number, QStringLiteral("a patch of \"%1\" named in another case").arg(patch.Key));
        // A patch from the target's own hash would change nothing.
        if (patch.OldSha256 == target.Sha256)
            Bad(number, QStringLiteral("a patch of \"%1\" from the file it makes").arg(patch.Key));
        // The duplicate key is the folded name's UTF-8, a NUL, then the 32 raw bytes of the old
        // hash.
        if (patchSeen.contains(FoldKey(patch.Key).toUtf8() + '\0' + patch.OldSha256))
            Bad(number, QStringLiteral("a second patch of \"%1\" from one old file").arg(patch.Key));
        // Counting comes after the duplicate check, so with the limit at 16 the 17th distinct
        // patch of one file fails.
        if (++patchesOf[FoldKey(patch.Key)] > Release::MaxPatchesPerFile)
            Bad(number, QStringLiteral("more than %1 patches of \"%2\"").arg(Release::MaxPatchesPerFile).arg(patch.Key));
        patchSeen.insert(FoldKey(patch.Key).toUtf8() + '\0' + patch.OldSha256);
        manifest.Patches.push_back(std::move(patch));
    }
    return manifest;
}

// Scans every patch and folds each key. The pointers point into Patches and stay valid only while
// that vector is unchanged.
std::vector<const TReleasePatch*> TReleaseManifest::PatchesOf(const QString& AKey) const
{
    std::vector<const TReleasePatch*> found;
    const QString folded = FoldKey(AKey);
    for (const TReleasePatch& patch : Patches)
        if (FoldKey(patch.Key) == folded)
            found.push_back(&patch);
    return found;
}

// The index is rebuilt only when its count differs from Files. Replacing or renaming entries
// without changing the count leaves it keyed by the old names. With duplicate folded keys, the
// later index wins.
const TReleaseFile* TReleaseManifest::Find(const QString& AKey) const
{
    // A release of tens of thousands of files is looked up once per instruction.
    if (FIndex.size() != qsizetype(Files.size())) {
        FIndex.clear();
        for (size_t i = 0; i < Files.size(); ++i)
            FIndex.insert(FoldKey(Files[i].Key), i);
    }
    const auto it = FIndex.constFind(FoldKey(AKey));
    return it == FIndex.constEnd() ? nullptr : &Files[*it];
}

// EVP_MD_CTX_new may return null; Reset turns that into an exception.
struct TSha256::Context {
    TContext Ctx{EVP_MD_CTX_new()};
};

TSha256::TSha256()
    : FContext(new Context)
{
    Reset();
}

TSha256::~TSha256()
{
    delete FContext;
}

// Starts a fresh SHA-256 and drops any bytes fed so far; raises when the context is missing or
// setup fails.
void TSha256::Reset()
{
    if (!FContext->Ctx || EVP_DigestInit_ex(FContext->Ctx.get(), EVP_sha256(), nullptr) != 1)
        throw EConvertError(QStringLiteral("SHA-256 is not available"));
}

void TSha256::Update(const void* AData, size_t ASize)
{
    EVP_DigestUpdate(FContext->Ctx.get(), AData, ASize);
}

// Writes the 32-byte digest, then resets so the object can hash a new stream.
QByteArray TSha256::Final()
{
    QByteArray digest(32, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(FContext->Ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &length);
    Reset();
    return digest;
}

// Reads 1 MiB blocks, so memory stays bounded for any file size. An open failure maps to EACCES
// for a permission error and to ENOENT for every other cause. A read of 0 bytes marks the end of
// the file.
QByteArray TSha256::OfFile(const QString& APath, qint64* ASize)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(APath, file.error() == QFileDevice::PermissionsError ? EACCES : ENOENT);
    TSha256 hash;
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0)
            throw EReadError(QStringLiteral("Cannot read %1: %2").arg(APath, file.errorString()));
        if (got == 0)
            break;
        hash.Update(block.constData(), size_t(got));
        total += got;
    }
    if (ASize)
        *ASize = total;
    return hash.Final();
}

// Reads at most 64 KiB of PEM and requires an Ed25519 private key. Ed25519 signs the whole message
// in one pass, so no digest is named. The 64-byte buffer is trimmed to the length OpenSSL reports.
QByteArray SignRelease(const QByteArray& AText, const QString& APrivateKeyFile)
{
    QFile file(APrivateKeyFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EConvertError(QStringLiteral("Cannot read the key \"%1\": %2").arg(APrivateKeyFile, file.errorString()));
    const QByteArray pem = file.read(64 * 1024);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    TKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    RequireEd25519(key.get(), QStringLiteral("The private key \"%1\"").arg(APrivateKeyFile));
    TContext context(EVP_MD_CTX_new());
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
               reinterpret_cast<const unsigned char*>(AText.constData()), size_t(AText.size())) != 1)
        throw EConvertError(QStringLiteral("Signing with \"%1\" failed").arg(APrivateKeyFile));
    signature.resize(qsizetype(length));
    return signature;
}

// Decodes strict Base64 after trimming, then parses the DER public key. A bad key raises, while a
// context failure or a non-matching signature returns false.
bool VerifyRelease(const QByteArray& AText, const QByteArray& ASignature, const QString& APublicKeyBase64)
{
    const auto decoded = QByteArray::fromBase64Encoding(APublicKeyBase64.trimmed().toLatin1(),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw EConvertError(QStringLiteral("The publisher's key is no Base64"));
    const auto* der = reinterpret_cast<const unsigned char*>(decoded.decoded.constData());
    TKey key(d2i_PUBKEY(nullptr, &der, long(decoded.decoded.size())));
    RequireEd25519(key.get(), QStringLiteral("The publisher's key"));
    TContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(ASignature.constData()),
               size_t(ASignature.size()), reinterpret_cast<const unsigned char*>(AText.constData()),
               size_t(AText.size()))
        == 1;
}
