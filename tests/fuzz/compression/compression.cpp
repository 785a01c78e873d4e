// The reader of compressed bodies: a marked body, a bare gzip member and a reply stream. What
// it decompresses must compress and decompress back to the same bytes.

#include "../FuzzInput.h"

#include "common/Compression.h"
#include "platform/Exceptions.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray bytes = FuzzBytes(AData, ASize);
    try {
        const QByteArray plain = GzipDecompress(bytes);
        FUZZ_CHECK(GzipDecompress(GzipCompress(plain)) == plain);
    } catch (const Exception&) {
    }
    QByteArray marked = Compression::Mark + bytes;
    try {
        DecompressIfMarked(marked);
    } catch (const Exception&) {
    }
    QByteArray copy = bytes;
    QBuffer stream(&copy);
    stream.open(QIODevice::ReadOnly);
    QByteArray payload;
    try {
        ReadPayload(stream, payload);
        if (!IsCompressed(bytes))
            FUZZ_CHECK(payload == bytes);
    } catch (const Exception&) {
    }
    return 0;
}
