#pragma once
// The publisher's key chain, "release.~keys": how a publisher moves to a new key without
// touching every client's "Qeb2Clnt.ini" (docs/release-format.md is the contract):
//     UPDATER-KEYS 1
//     key <public key> <time> -
//     key <public key> <time> <signature>
//     ...
//     end
// A public key is the Base64 of its DER form (as "UpdateSigningKey" holds it), times are UTC to
// the second, rising from line to line. The first line is the root and carries no signature;
// every later line carries the Base64 of the Ed25519 signature, by the key of the line before
// it, over its own text up to the blank before the signature ("key <public key> <time>").
// A chain comes from outside like the manifest: the parser refuses whatever breaks the grammar,
// and a client follows it only as far as each line verifies.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

namespace Release {

// In the root of the signed folder, beside the manifest.
inline const QString KeyChainName = QStringLiteral("release.~keys");
constexpr qsizetype MaxKeyChainSize = 64 * 1024;
constexpr int MaxChainKeys = 64;

} // namespace Release

struct TReleaseChainKey {
    QString PublicKey; // Base64 of the DER form
    QDateTime Time;    // UTC, whole seconds
    QByteArray Signature; // empty for the root
};

struct TReleaseKeyChain {
    std::vector<TReleaseChainKey> Keys;

    // Raises EConvertError naming the line that breaks the format.
    static TReleaseKeyChain Parse(const QByteArray& AText);
    QByteArray Serialize() const;
    // The text a line's signature covers.
    static QByteArray SignedText(const TReleaseChainKey& AKey);

    // The newest key that follows from AStart: from AStart's line on, each later line whose
    // signature verifies with the key before it. AStart itself when the chain does not hold it
    // or its next line does not verify. Never raises (a key that is no key ends the walk).
    QString Follow(const QString& AStart) const;
};
