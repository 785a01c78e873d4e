#pragma once
// The framing of request and reply bodies: a compressed body is the six-byte mark "gzipv2"
// followed by one gzip member (RFC 1952); a body without the mark is plain. Both transports
// use it, so the receiver examines every reply for the mark.

#include "platform/Exceptions.h"

#include <QByteArray>

class QIODevice;

// A malformed compressed body ("Data error") or a failure reported by zlib's inflate (zlib's
// own message).
UPDATER_DECLARE_EXCEPTION(EZDecompressionError, Exception)
// Compression fails only when zlib runs out of memory.
UPDATER_DECLARE_EXCEPTION(EZCompressionError, Exception)

namespace Compression {

// Bodies longer than this are compressed by the client.
constexpr qsizetype Threshold = 8192;
// The most a compressed body may grow to: a member that inflates past it is refused (with
// EZDecompressionError) before it fills the memory.
constexpr qsizetype MaxPlainSize = qsizetype(256) * 1024 * 1024;
extern const QByteArray Mark;

} // namespace Compression

// Replaces AData by the mark and the gzip member of its bytes when it is longer than 8192 bytes.
void CompressIfLarge(QByteArray& AData);

// The first six bytes equal the mark, byte for byte.
bool IsCompressed(const QByteArray& AData);

// Replaces a marked AData by the bytes of its gzip member, trailing bytes below 33 removed.
// Unmarked data is left as it is. A member holding more than AMaxSize bytes is refused.
void DecompressIfMarked(QByteArray& AData, qsizetype AMaxSize = Compression::MaxPlainSize);

// Reads a reply body from the start of AStream: decompressed and trimmed when marked, else
// every byte of the stream.
void ReadPayload(QIODevice& AStream, QByteArray& AData);

// The gzip member of ABytes (fixed header, no name or time, level 6, window 15, memory
// level 9), without the mark.
QByteArray GzipCompress(const QByteArray& ABytes);

// The plain bytes of the gzip member at the start of AMember; bytes after its trailer are
// ignored. No trimming. A member holding more than AMaxSize bytes is refused.
QByteArray GzipDecompress(const QByteArray& AMember, qsizetype AMaxSize = Compression::MaxPlainSize);
