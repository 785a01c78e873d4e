#include "common/Compression.h"

#include <QIODevice>

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>

namespace Compression {
const QByteArray Mark = QByteArrayLiteral("gzipv2");
} // namespace Compression

namespace {

// The fastest level: a file list of twenty thousand entries compresses in a fraction of the
// time the default level takes, to a body some 15% larger; any inflater reads either.
constexpr int Level = 1;
constexpr int WindowBits = 15;
// zlib works over the whole buffer, handing out the output in steps of this size.
constexpr uInt StepSize = 32 * 1024;

// ID1 ID2 CM FLG MTIME(4) XFL OS
constexpr unsigned char GzipHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x00};

enum : unsigned char {
    FlagHeaderCrc = 0x02,
    FlagExtra = 0x04,
    FlagName = 0x08,
    FlagComment = 0x10,
    FlagsReserved = 0xE0,
};

[[noreturn]] void DataError()
{
    throw EZDecompressionError(QStringLiteral("Data error"));
}

void AppendLE32(QByteArray& AOut, quint32 AValue)
{
    for (int i = 0; i < 4; ++i)
        AOut.append(char((AValue >> (8 * i)) & 0xFF));
}

quint32 ReadLE32(const unsigned char* AData)
{
    return quint32(AData[0]) | (quint32(AData[1]) << 8) | (quint32(AData[2]) << 16) | (quint32(AData[3]) << 24);
}

QString ZlibMessage(const z_stream& AStream, int ACode)
{
    if (AStream.msg)
        return QString::fromLatin1(AStream.msg);
    return QString::fromLatin1(zError(ACode));
}

// Inflates the raw deflate stream in [AData, AData + ASize). AConsumed receives the number of
// input bytes the stream occupied; input that ends before the stream does is a data error, and
// so is output beyond AMaxSize (a few kilobytes of deflate data can stand for gigabytes).
QByteArray InflateRaw(const unsigned char* AData, qsizetype ASize, qsizetype AMaxSize, qsizetype& AConsumed)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    int rc = inflateInit2(&stream, -WindowBits);
    if (rc != Z_OK)
        throw EZDecompressionError(ZlibMessage(stream, rc));

    QByteArray out;
    stream.next_in = const_cast<Bytef*>(AData);
    // Compressed bodies are transfer buffers, far below 4 GB; feed larger input in pieces anyway.
    qsizetype remaining = ASize;
    for (;;) {
        if (stream.avail_in == 0 && remaining > 0) {
            uInt piece = uInt(std::min<qsizetype>(remaining, 1 << 30));
            stream.avail_in = piece;
            remaining -= piece;
        }
        qsizetype before = out.size();
        out.resize(before + StepSize);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream.avail_out = StepSize;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.resize(before + (StepSize - stream.avail_out));
        if (out.size() > AMaxSize) {
            inflateEnd(&stream);
            throw EZDecompressionError(QStringLiteral("Data error: more than %1 bytes after decompression").arg(AMaxSize));
        }
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_BUF_ERROR && stream.avail_in == 0 && remaining == 0) {
            // The input ended inside the deflate stream: a truncated member.
            inflateEnd(&stream);
            DataError();
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            QString message = ZlibMessage(stream, rc);
            inflateEnd(&stream);
            throw EZDecompressionError(message);
        }
    }
    AConsumed = ASize - remaining - qsizetype(stream.avail_in);
    inflateEnd(&stream);
    return out;
}

void TrimTrailing(QByteArray& AData)
{
    qsizetype size = AData.size();
    while (size > 0 && static_cast<unsigned char>(AData[size - 1]) < 33)
        --size;
    AData.truncate(size);
}

} // namespace

QByteArray GzipCompress(const QByteArray& ABytes)
{
    // One call over the whole buffer: libdeflate at its fastest level writes the same raw
    // deflate format as zlib, in about half of zlib's fastest time, and usually smaller.
    libdeflate_compressor* const compressor = libdeflate_alloc_compressor(Level);
    if (compressor == nullptr)
        throw EZCompressionError(QStringLiteral("Insufficient memory"));
    const size_t size = size_t(ABytes.size());
    const size_t bound = libdeflate_deflate_compress_bound(compressor, size);
    QByteArray out(qsizetype(sizeof GzipHeader + bound + 8), Qt::Uninitialized);
    std::memcpy(out.data(), GzipHeader, sizeof GzipHeader);
    const size_t written
        = libdeflate_deflate_compress(compressor, ABytes.constData(), size, out.data() + sizeof GzipHeader, bound);
    libdeflate_free_compressor(compressor);
    if (written == 0)
        throw EZCompressionError(QStringLiteral("Buffer error"));
    out.resize(qsizetype(sizeof GzipHeader + written));
    AppendLE32(out, quint32(libdeflate_crc32(0, ABytes.constData(), size)));
    AppendLE32(out, quint32(quint64(ABytes.size()) & 0xFFFFFFFFu));
    return out;
}

QByteArray GzipDecompress(const QByteArray& AMember, qsizetype AMaxSize)
{
    const auto* data = reinterpret_cast<const unsigned char*>(AMember.constData());
    const qsizetype size = AMember.size();
    if (size < 10 || data[0] != 0x1F || data[1] != 0x8B || data[2] != 0x08 || (data[3] & FlagsReserved))
        DataError();
    const unsigned char flags = data[3];
    qsizetype pos = 10;
    if (flags & FlagExtra) {
        if (size - pos < 2)
            DataError();
        qsizetype extra = qsizetype(data[pos]) | (qsizetype(data[pos + 1]) << 8);
        pos += 2 + extra;
    }
    for (unsigned char flag : {FlagName, FlagComment}) {
        if (!(flags & flag))
            continue;
        while (pos < size && data[pos] != 0)
            ++pos;
        ++pos; // the terminating zero
    }
    if (flags & FlagHeaderCrc)
        pos += 2;
    if (pos >= size)
        DataError();

    qsizetype consumed = 0;
    QByteArray plain = InflateRaw(data + pos, size - pos, AMaxSize, consumed);
    pos += consumed;
    if (size - pos < 8)
        DataError();
    quint32 crc = ReadLE32(data + pos);
    quint32 length = ReadLE32(data + pos + 4);
    if (quint32(crc32_z(0L, reinterpret_cast<const Bytef*>(plain.constData()), size_t(plain.size()))) != crc
        || quint32(quint64(plain.size()) & 0xFFFFFFFFu) != length)
        DataError();
    return plain;
}

void CompressIfLarge(QByteArray& AData)
{
    if (AData.size() <= Compression::Threshold)
        return;
    AData = Compression::Mark + GzipCompress(AData);
}

bool IsCompressed(const QByteArray& AData)
{
    return AData.startsWith(Compression::Mark);
}

void DecompressIfMarked(QByteArray& AData, qsizetype AMaxSize)
{
    if (!IsCompressed(AData))
        return;
    QByteArray plain = GzipDecompress(AData.mid(Compression::Mark.size()), AMaxSize);
    TrimTrailing(plain);
    AData = plain;
}

void ReadPayload(QIODevice& AStream, QByteArray& AData)
{
    AStream.seek(0);
    AData = AStream.readAll();
    DecompressIfMarked(AData);
}
