#include "tools/appserver/Base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define UPDATER_BASE64_SSSE3 1
#endif

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: one lookup per pair instead of per character.
constexpr std::array<uint16_t, 4096> MakePairTable()
{
    std::array<uint16_t, 4096> table {};
    for (unsigned i = 0; i < 4096; ++i) {
        const auto first = static_cast<unsigned char>(Alphabet[i >> 6]);
        const auto second = static_cast<unsigned char>(Alphabet[i & 63]);
        table[i] = static_cast<uint16_t>(first | (second << 8)); // little-endian byte order in memory
    }
    return table;
}

constexpr auto PairTable = MakePairTable();

inline void PutPair(char* AOut, unsigned AIndex)
{
    const uint16_t pair = PairTable[AIndex];
    AOut[0] = static_cast<char>(pair & 0xFF);
    AOut[1] = static_cast<char>(pair >> 8);
}

#ifdef UPDATER_BASE64_SSSE3
// Twelve bytes into sixteen characters per step with byte shuffles (the well-known vector
// method: regroup each 3 bytes into four 6-bit fields, then map each field range onto its
// alphabet run by one shuffled offset). Reads 16 bytes per step, so it stops while 16 remain.
// Returns the number of bytes encoded.
__attribute__((target("ssse3"))) size_t EncodeSsse3(const unsigned char* AData, size_t ASize, char* AOut)
{
    const __m128i regroup = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    size_t i = 0;
    for (; i + 16 <= ASize; i += 12, AOut += 16) {
        __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AData + i));
        // Each 32-bit lane holds bytes b, a, c, b of one group a b c.
        in = _mm_shuffle_epi8(in, regroup);
        const __m128i high = _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
        const __m128i low = _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
        const __m128i fields = _mm_or_si128(high, low);
        // Range of each field: 0 for 0..25 ('A'), 1 for 26..51 ('a'), 2..11 for the digits,
        // 12 for 62 ('+'), 13 for 63 ('/'); then the offset of the range is added.
        __m128i range = _mm_subs_epu8(fields, _mm_set1_epi8(51));
        const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), fields);
        range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
        const __m128i chars = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), fields);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(AOut), chars);
    }
    return i;
}

// Asked during static initialisation, which may come before the compiler's own set-up of the
// processor facts: hence the explicit init.
const bool HasSsse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();
#endif

// The encoding of AData[0..ASize) at AOut, Base64Length(ASize) characters.
void Encode(const unsigned char* AData, size_t ASize, char* AOut)
{
    char* out = AOut;
    size_t i = 0;
#ifdef UPDATER_BASE64_SSSE3
    if (HasSsse3) {
        i = EncodeSsse3(AData, ASize, out);
        out += i / 3 * 4;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // Six bytes at a time: four pair lookups and one eight-character store, where byte by
        // byte stores made the encoder the largest cost of serving a chunk.
        for (; i + 6 <= ASize; i += 6, out += 8) {
            const unsigned char* in = AData + i;
            const uint64_t v = (uint64_t(in[0]) << 40) | (uint64_t(in[1]) << 32) | (uint64_t(in[2]) << 24)
                | (uint64_t(in[3]) << 16) | (uint64_t(in[4]) << 8) | uint64_t(in[5]);
            const uint64_t chars = uint64_t(PairTable[(v >> 36) & 0xFFF]) | (uint64_t(PairTable[(v >> 24) & 0xFFF]) << 16)
                | (uint64_t(PairTable[(v >> 12) & 0xFFF]) << 32) | (uint64_t(PairTable[v & 0xFFF]) << 48);
            std::memcpy(out, &chars, sizeof chars);
        }
    }
    for (; i + 3 <= ASize; i += 3, out += 4) {
        const uint32_t v = (uint32_t(AData[i]) << 16) | (uint32_t(AData[i + 1]) << 8) | AData[i + 2];
        PutPair(out, v >> 12);
        PutPair(out + 2, v & 0xFFF);
    }
    const size_t rest = ASize - i;
    if (rest == 1) {
        const uint32_t v = uint32_t(AData[i]) << 16;
        PutPair(out, v >> 12);
        out[2] = '=';
        out[3] = '=';
    } else if (rest == 2) {
        const uint32_t v = (uint32_t(AData[i]) << 16) | (uint32_t(AData[i + 1]) << 8);
        PutPair(out, v >> 12);
        out[2] = Alphabet[(v >> 6) & 63];
        out[3] = '=';
    }
}

} // namespace

void AppendBase64(const unsigned char* AData, size_t ASize, std::string& AOut)
{
    // Encoded a block at a time into a small buffer that stays in the processor's cache, then
    // appended: growing the string by the whole length first would write zeros over every
    // character only to overwrite them.
    constexpr size_t Block = 3 * 4096;
    char encoded[Base64Length(Block)];
    AOut.reserve(AOut.size() + Base64Length(ASize));
    for (size_t at = 0; at < ASize; at += Block) {
        const size_t size = std::min(Block, ASize - at);
        Encode(AData + at, size, encoded);
        AOut.append(encoded, Base64Length(size));
    }
}
