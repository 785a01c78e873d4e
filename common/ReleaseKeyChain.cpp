/*
 * Reads, writes and follows a publisher key chain. Parse checks the size, the closing line feed,
 * the header and end lines, then each key line in turn, and builds the chain. Serialize writes the
 * same grammar back. SignedText is the one place that forms the signed text, so writing a line and
 * checking its signature agree on the bytes. Follow walks the chain from a given key for as long
 * as each signature verifies.
 */
#include "common/ReleaseKeyChain.h"

#include "common/ReleaseManifest.h"
#include "platform/Exceptions.h"

#include <QList>

namespace {

const QByteArray Header = "UPDATER-KEYS 1";

[[noreturn]] void Bad(int ALine, const QString& AReason)
{
    throw EConvertError(QStringLiteral("Key chain line %1: %2").arg(ALine).arg(AReason));
}

bool IsBase64(const QByteArray& AText)
{
    const auto decoded = QByteArray::fromBase64Encoding(AText, QByteArray::AbortOnBase64DecodingErrors);
    // Re-encoding must give the same bytes back, so input without padding or with other
    // non-canonical forms is refused, not just undecodable text.
    return !AText.isEmpty() && decoded && decoded.decoded.toBase64() == AText;
}

QDateTime ReadTime(const QByteArray& AStamp, int ALine)
{
    const QDateTime time = Release::ReadUtcStamp(AStamp);
    if (!time.isValid())
        Bad(ALine, QStringLiteral("a time that is not YYYY-MM-DDTHH:MM:SSZ"));
    return time;
}

} // namespace

TReleaseKeyChain TReleaseKeyChain::Parse(const QByteArray& AText)
{
    if (AText.size() > Release::MaxKeyChainSize)
        Bad(0, QStringLiteral("larger than %1 bytes").arg(Release::MaxKeyChainSize));
    if (!AText.endsWith('\n'))
        Bad(0, QStringLiteral("no line feed at the end"));
    // Dropping the final line feed before splitting means "UPDATER-KEYS 1\nkey K T -\nend\n" gives
    // exactly three lines, with no empty fourth one.
    const QList<QByteArray> lines = AText.first(AText.size() - 1).split('\n');
    if (lines.first() != Header)
        Bad(1, QStringLiteral("no header"));
    if (lines.last() != "end")
        Bad(int(lines.size()), QStringLiteral("no end"));
    TReleaseKeyChain chain;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const int number = int(i + 1);
        const QList<QByteArray> fields = lines[i].split(' ');
        if (fields.size() != 4 || fields[0] != "key")
            Bad(number, QStringLiteral("not a key line"));
        // The limit is checked before a key is added, so the 65th key line is refused.
        if (chain.Keys.size() >= size_t(Release::MaxChainKeys))
            Bad(number, QStringLiteral("more than %1 keys").arg(Release::MaxChainKeys));
        TReleaseChainKey key;
        if (!IsBase64(fields[1]))
            Bad(number, QStringLiteral("a key that is no Base64"));
        key.PublicKey = QString::fromLatin1(fields[1]);
        key.Time = ReadTime(fields[2], number);
        if (chain.Keys.empty()) {
            if (fields[3] != "-")
                Bad(number, QStringLiteral("a root with a signature"));
        } else {
            if (!IsBase64(fields[3]))
                Bad(number, QStringLiteral("a signature that is no Base64"));
            key.Signature = QByteArray::fromBase64(fields[3]);
            // Times must rise strictly; an equal time is refused as well as an earlier one.
            if (key.Time <= chain.Keys.back().Time)
                Bad(number, QStringLiteral("a time not after the line before"));
        }
        chain.Keys.push_back(std::move(key));
    }
    if (chain.Keys.empty())
        Bad(2, QStringLiteral("no key"));
    return chain;
}

QByteArray TReleaseKeyChain::SignedText(const TReleaseChainKey& AKey)
{
    // The Base64 key and the UTC stamp, separated by single blanks, exactly as they stand on the
    // line before its signature.
    return "key " + AKey.PublicKey.toLatin1() + ' ' + Release::UtcStamp(AKey.Time);
}

QByteArray TReleaseKeyChain::Serialize() const
{
    QByteArray text = Header + '\n';
    for (size_t i = 0; i < Keys.size(); ++i)
        text += SignedText(Keys[i]) + ' ' + (i == 0 ? QByteArray("-") : Keys[i].Signature.toBase64()) + '\n';
    return text + "end\n";
}

QString TReleaseKeyChain::Follow(const QString& AStart) const
{
    size_t at = 0;
    // A start key found nowhere in the chain is returned as it is.
    while (at < Keys.size() && Keys[at].PublicKey != AStart)
        ++at;
    if (at == Keys.size())
        return AStart;
    // With keys K0, K1, K2 and start K0: if K1 verifies with K0 but K2 fails with K1, the walk
    // stops at K1 and returns it.
    for (; at + 1 < Keys.size(); ++at) {
        try {
            if (!VerifyRelease(SignedText(Keys[at + 1]), Keys[at + 1].Signature, Keys[at].PublicKey))
                break;
        } catch (const Exception&) {
            break;
        }
    }
    return Keys[at].PublicKey;
}
