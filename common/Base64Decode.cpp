#include "common/Base64Decode.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define UPDATER_BASE64_SSSE3 1
#endif

namespace {

constexpr unsigned char Invalid = 0xFF;
constexpr unsigned char Blank = 0xFE;
constexpr unsigned char Pad = 0xFD;

constexpr std::array<unsigned char, 256> MakeTable()
{
    std::array<unsigned char, 256> table{};
    for (auto& entry : table)
        entry = Invalid;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    table[' '] = table['\t'] = table['\r'] = table['\n'] = Blank;
    table['='] = Pad;
    return table;
}

constexpr std::array<unsigned char, 256> Table = MakeTable();

inline unsigned char Lookup(unsigned char AChar)
{
    return Table[AChar];
}

inline unsigned char Lookup(char16_t AChar)
{
    return AChar < 256 ? Table[AChar] : Invalid;
}

#ifdef UPDATER_BASE64_SSSE3
// Asked during static initialisation, which may come before the compiler's own set-up of the
// processor facts: hence the explicit init.
const bool HasSsse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();
const bool HasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

__attribute__((target("ssse3"))) inline __m128i Load16(const unsigned char* AText)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(AText));
}

// Sixteen characters of UTF-16 as bytes; one beyond Latin-1 becomes 0xFF, which is no Base64.
__attribute__((target("ssse3"))) inline __m128i Load16(const char16_t* AText)
{
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AText));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AText + 8));
    return _mm_packus_epi16(low, high);
}

__attribute__((target("ssse3"))) inline __m128i InRange(__m128i AChars, char AFirst, char ALast)
{
    // Signed compares: bytes from 0x80 up are negative and in no range of the alphabet.
    return _mm_and_si128(_mm_cmpgt_epi8(AChars, _mm_set1_epi8(static_cast<char>(AFirst - 1))),
        _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(ALast + 1)), AChars));
}

// Decodes whole blocks of sixteen alphabet characters into twelve bytes each, and stops before
// the first block holding anything else (blanks, padding, a stranger), which the table decoder
// then takes. AOut has room for 16 bytes beyond each block's twelve. Returns the characters
// taken.
template <typename TChar>
__attribute__((target("ssse3"))) size_t DecodeBlocks(const TChar* AText, size_t ALength, unsigned char* AOut, size_t& AWritten)
{
    size_t done = 0;
    while (ALength - done >= 16) {
        const __m128i chars = Load16(AText + done);
        const __m128i upper = InRange(chars, 'A', 'Z');
        const __m128i lower = InRange(chars, 'a', 'z');
        const __m128i digit = InRange(chars, '0', '9');
        const __m128i plus = _mm_cmpeq_epi8(chars, _mm_set1_epi8('+'));
        const __m128i slash = _mm_cmpeq_epi8(chars, _mm_set1_epi8('/'));
        const __m128i valid = _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, _mm_or_si128(plus, slash)));
        if (_mm_movemask_epi8(valid) != 0xFFFF)
            break;
        // 'A' -> 0, 'a' -> 26, '0' -> 52, '+' -> 62, '/' -> 63.
        const __m128i shift = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(upper, _mm_set1_epi8(-65)), _mm_and_si128(lower, _mm_set1_epi8(-71))),
            _mm_or_si128(_mm_and_si128(digit, _mm_set1_epi8(4)),
                _mm_or_si128(_mm_and_si128(plus, _mm_set1_epi8(19)), _mm_and_si128(slash, _mm_set1_epi8(16)))));
        const __m128i values = _mm_add_epi8(chars, shift);
        // Pairs of six bits into twelve, pairs of twelve into twenty-four, then the bytes of
        // each group of four characters in order.
        const __m128i twelve = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
        const __m128i twentyFour = _mm_madd_epi16(twelve, _mm_set1_epi32(0x00011000));
        const __m128i bytes = _mm_shuffle_epi8(twentyFour, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(AOut + AWritten), bytes);
        AWritten += 12;
        done += 16;
    }
    return done;
}
#endif

#ifdef UPDATER_BASE64_SSSE3
__attribute__((target("avx2"))) inline __m256i InRange32(__m256i AChars, char AFirst, char ALast)
{
    return _mm256_and_si256(_mm256_cmpgt_epi8(AChars, _mm256_set1_epi8(static_cast<char>(AFirst - 1))),
        _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(ALast + 1)), AChars));
}

// The block decoder of bytes at twice the width: thirty-two alphabet characters into twenty-four
// bytes, stored as thirty-two (the room the caller keeps for sixteen beyond each twelve covers
// it: a block's store never reaches past the characters it has read). Returns the characters
// taken; the rest goes to the narrower decoders.
__attribute__((target("avx2"))) size_t DecodeBlocks32(const unsigned char* AText, size_t ALength, unsigned char* AOut,
                                                      size_t& AWritten)
{
    size_t done = 0;
    while (ALength - done >= 32) {
        const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AText + done));
        const __m256i upper = InRange32(chars, 'A', 'Z');
        const __m256i lower = InRange32(chars, 'a', 'z');
        const __m256i digit = InRange32(chars, '0', '9');
        const __m256i plus = _mm256_cmpeq_epi8(chars, _mm256_set1_epi8('+'));
        const __m256i slash = _mm256_cmpeq_epi8(chars, _mm256_set1_epi8('/'));
        const __m256i valid =
            _mm256_or_si256(_mm256_or_si256(upper, lower), _mm256_or_si256(digit, _mm256_or_si256(plus, slash)));
        if (static_cast<unsigned>(_mm256_movemask_epi8(valid)) != 0xFFFFFFFFu)
            break;
        const __m256i shift = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(upper, _mm256_set1_epi8(-65)), _mm256_and_si256(lower, _mm256_set1_epi8(-71))),
            _mm256_or_si256(_mm256_and_si256(digit, _mm256_set1_epi8(4)),
                _mm256_or_si256(_mm256_and_si256(plus, _mm256_set1_epi8(19)), _mm256_and_si256(slash, _mm256_set1_epi8(16)))));
        const __m256i values = _mm256_add_epi8(chars, shift);
        const __m256i twelve = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i twentyFour = _mm256_madd_epi16(twelve, _mm256_set1_epi32(0x00011000));
        // Twelve bytes at the start of each half, then the halves joined.
        const __m256i perHalf = _mm256_shuffle_epi8(twentyFour,
            _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                             2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
        const __m256i bytes = _mm256_permutevar8x32_epi32(perHalf, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(AOut + AWritten), bytes);
        AWritten += 24;
        done += 32;
    }
    return done;
}

// Characters of UTF-16 have no wider path.
inline size_t DecodeBlocks32(const char16_t*, size_t, unsigned char*, size_t&)
{
    return 0;
}
#endif

// Decodes into AOut, which has room for ALength / 4 * 3 + 16 bytes, or which is the start of the
// very buffer AText lies in at or before AText, with the text reaching to that buffer's end at
// the latest: every byte is then written where the text has already been read (the block
// decoder's sixteen bytes for twelve included). Returns false on a text that is no Base64.
template <typename TChar>
bool DecodeTo(const TChar* AText, size_t ALength, unsigned char* AOut, size_t& AWritten)
{
    unsigned char* out = AOut;
    const TChar* in = AText;
    const TChar* end = in + ALength;
    size_t written = 0;

#ifdef UPDATER_BASE64_SSSE3
    if (HasAvx2)
        in += DecodeBlocks32(in, ALength, out, written);
    if (HasSsse3)
        in += DecodeBlocks(in, static_cast<size_t>(end - in), out, written);
#endif

    // The fast path: whole groups of four alphabet characters.
    while (end - in >= 4) {
        const unsigned a = Lookup(in[0]), b = Lookup(in[1]), c = Lookup(in[2]), d = Lookup(in[3]);
        if ((a | b | c | d) >= 64)
            break;
        const unsigned v = a << 18 | b << 12 | c << 6 | d;
        out[written] = static_cast<unsigned char>(v >> 16);
        out[written + 1] = static_cast<unsigned char>(v >> 8);
        out[written + 2] = static_cast<unsigned char>(v);
        written += 3;
        in += 4;
    }

    // The rest one character at a time: blanks, line breaks and the padded end.
    unsigned group = 0;
    int count = 0;
    int pads = 0;
    for (; in < end; ++in) {
        const unsigned char value = Lookup(*in);
        if (value == Blank)
            continue;
        if (value == Invalid)
            return false;
        if (value == Pad) {
            ++pads;
            continue;
        }
        if (pads != 0)
            return false;
        group = group << 6 | value;
        if (++count == 4) {
            out[written] = static_cast<unsigned char>(group >> 16);
            out[written + 1] = static_cast<unsigned char>(group >> 8);
            out[written + 2] = static_cast<unsigned char>(group);
            written += 3;
            group = 0;
            count = 0;
        }
    }
    if (count == 1 || pads > 2 || (pads != 0 && count + pads != 4))
        return false;
    if (count == 2) {
        out[written++] = static_cast<unsigned char>(group >> 4);
    } else if (count == 3) {
        out[written] = static_cast<unsigned char>(group >> 10);
        out[written + 1] = static_cast<unsigned char>(group >> 2);
        written += 2;
    }
    AWritten = written;
    return true;
}


template <typename TChar>
bool Decode(const TChar* AText, size_t ALength, QByteArray& AOut)
{
    // Never shrinks the capacity: resize keeps the allocation of a reused buffer. The block
    // decoder stores sixteen bytes for every twelve.
    AOut.resize(static_cast<qsizetype>(ALength / 4 * 3 + 16));
    size_t written = 0;
    if (!DecodeTo(AText, ALength, reinterpret_cast<unsigned char*>(AOut.data()), written))
        return false;
    AOut.resize(static_cast<qsizetype>(written));
    return true;
}

} // namespace

bool DecodeBase64(const char* AText, size_t ALength, QByteArray& AOut)
{
    return Decode(reinterpret_cast<const unsigned char*>(AText), ALength, AOut);
}

bool DecodeBase64InPlace(QByteArray& ABuffer, qsizetype AFrom, qsizetype ALength)
{
    if (AFrom < 0 || ALength < 0 || AFrom > ABuffer.size() - ALength)
        return false;
    auto* start = reinterpret_cast<unsigned char*>(ABuffer.data());
    size_t written = 0;
    if (!DecodeTo(start + AFrom, static_cast<size_t>(ALength), start, written))
        return false;
    ABuffer.truncate(static_cast<qsizetype>(written));
    return true;
}

bool DecodeBase64(QStringView AText, QByteArray& AOut)
{
    return Decode(AText.utf16(), static_cast<size_t>(AText.size()), AOut);
}
