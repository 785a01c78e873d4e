// The download's SHA-256 summed on a thread of its own must equal the digest of the same bytes
// summed in place, whatever the caller does with its buffers once they are handed over.

#include "common/ReleaseManifest.h"
#include "engine/BackgroundSha256.h"
#include "engine/RemoteUpdateFixture.h"

#include <gtest/gtest.h>

namespace {

QByteArray InPlace(const QByteArray& ABytes)
{
    TSha256 hash;
    hash.Update(ABytes.constData(), static_cast<size_t>(ABytes.size()));
    return hash.Final();
}

// Pieces of a download's sizes, more of them than may wait at once, handed over both ways; the
// caller fills its buffer anew right after each hand-over, as the download decodes the next
// chunk into the one it has.
TEST(BackgroundSha256, EqualsTheDigestInPlaceThoughTheCallerReusesItsBuffers)
{
    const QByteArray content = RandomBytes(3 * 1000 * 1000 + 17, 77);
    const int sizes[] = {1, 100000, 99999, 64, 0, 250000};
    TBackgroundSha256 hash;
    QByteArray reused;
    qsizetype at = 0;
    for (int i = 0; at < content.size(); ++i) {
        const qsizetype size = std::min<qsizetype>(sizes[i % std::size(sizes)], content.size() - at);
        reused = QByteArray(content.constData() + at, size);
        if (i % 3 == 2)
            hash.Update(reused.constData(), static_cast<size_t>(reused.size()));
        else
            hash.Feed(std::move(reused));
        reused.resize(size);
        reused.fill('x');
        at += size;
    }
    EXPECT_EQ(hash.Final(), InPlace(content));
    // Final leaves it reset: the next file's digest starts from nothing.
    hash.Feed(content.left(1000));
    EXPECT_EQ(hash.Final(), InPlace(content.left(1000)));
}

// A reset drops what was handed over before it, even while that is still being summed.
TEST(BackgroundSha256, ResetForgetsEverythingHandedOverBeforeIt)
{
    const QByteArray content = RandomBytes(2 * 1000 * 1000, 78);
    TBackgroundSha256 hash;
    for (qsizetype at = 0; at < content.size(); at += 100000)
        hash.Feed(content.mid(at, 100000));
    hash.Reset();
    hash.Feed(content.left(300000));
    EXPECT_EQ(hash.Final(), InPlace(content.left(300000)));
}

} // namespace
