#include "common/XmlConformance.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The characters a search stops at.
enum : unsigned { cLt = 1, cGt = 2, cDq = 4, cSq = 8, cAmp = 16 };

// The first position at or after APos that holds a character of the classes; ASize when none.
// Large replies are mostly attribute values and tag names, so the search looks at sixteen
// bytes at a time.
template <unsigned Classes>
std::size_t FindAny(const char* AData, std::size_t ASize, std::size_t APos)
{
#if defined(__SSE2__)
    while (APos + 16 <= ASize) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AData + APos));
        __m128i hit = _mm_setzero_si128();
        if constexpr ((Classes & cLt) != 0)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
        if constexpr ((Classes & cGt) != 0)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
        if constexpr ((Classes & cDq) != 0)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
        if constexpr ((Classes & cSq) != 0)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
        if constexpr ((Classes & cAmp) != 0)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0)
            return APos + static_cast<std::size_t>(__builtin_ctz(mask));
        APos += 16;
    }
#endif
    for (; APos < ASize; ++APos) {
        const char c = AData[APos];
        if (((Classes & cLt) != 0 && c == '<') || ((Classes & cGt) != 0 && c == '>') ||
            ((Classes & cDq) != 0 && c == '"') || ((Classes & cSq) != 0 && c == '\'') ||
            ((Classes & cAmp) != 0 && c == '&'))
            return APos;
    }
    return ASize;
}

bool IsXmlChar(unsigned long ACode)
{
    return ACode == 0x9 || ACode == 0xA || ACode == 0xD || (ACode >= 0x20 && ACode <= 0xD7FF) ||
           (ACode >= 0xE000 && ACode <= 0xFFFD) || (ACode >= 0x10000 && ACode <= 0x10FFFF);
}

bool IsNameByte(unsigned char AByte)
{
    return (AByte >= 'a' && AByte <= 'z') || (AByte >= 'A' && AByte <= 'Z') || (AByte >= '0' && AByte <= '9') ||
           AByte == '_' || AByte == '-' || AByte == '.' || AByte == ':' || AByte >= 0x80;
}

int DigitValue(char AChar, bool AHex)
{
    if (AChar >= '0' && AChar <= '9')
        return AChar - '0';
    if (AHex && AChar >= 'a' && AChar <= 'f')
        return AChar - 'a' + 10;
    if (AHex && AChar >= 'A' && AChar <= 'F')
        return AChar - 'A' + 10;
    return -1;
}

std::uint64_t PrefixXor(std::uint64_t AMask)
{
    AMask ^= AMask << 1;
    AMask ^= AMask << 2;
    AMask ^= AMask << 4;
    AMask ^= AMask << 8;
    AMask ^= AMask << 16;
    AMask ^= AMask << 32;
    return AMask;
}

// The quick path, for the large replies: elements with attributes in double quotes. The text is
// read in blocks of 64 bytes with bit masks instead of following the markup character by
// character; the result is sure only for a body (the text from the root's start tag on) without
// "&" and "'" (so without references and values in single quotes), without NUL (where pugixml
// stops reading, so that what it saw as the end of the root need not be the end of the text)
// and with nothing after the root. Anything else, and any fault, is left to the full scan.
//
// Why pairing the double quotes in order is enough (for a text pugixml accepts, which is the
// only case where the answer counts): a value in double quotes holds no double quote, so the
// quotes of a value pair up. Any other double quote (in text, a comment, a CDATA section, a
// processing instruction, the prolog) pairs with the next one, which is either another such
// quote or the opening quote of a value, with the "<" of that value's tag in between; and when
// the quotes before the root leave the pairing the wrong way round, the root's own "<" lies
// between paired quotes. So when no "<" of the body lies between paired quotes, every value was
// paired as the parser pairs it, and none holds a "<".
constexpr std::size_t None = SIZE_MAX;

struct TQuoteScan {
    // All ones while a pair of quotes is open at the end of the last block.
    std::uint64_t Carry = 0;
    std::size_t LastLtInQuotes = None;
    // "</" pairs within the blocks read so far, and whether the last block ended in "<".
    std::size_t EndTagMarks = 0;
    std::uint64_t LtAtEnd = 0;
    std::size_t LastSpecial = None;

    // One block at APos: its masks (bit i for byte APos + i) of "<", of double quotes, and of
    // "&", "'" and NUL.
    template <typename TPrefixXor>
    __attribute__((always_inline)) void Block(std::size_t APos, std::uint64_t ALt, std::uint64_t AQuote,
                                              std::uint64_t ASpecial, TPrefixXor APrefixXor)
    {
        // Between paired quotes: from an opening quote up to, not including, its closing one.
        const std::uint64_t quoted = APrefixXor(AQuote) ^ Carry;
        Carry = std::uint64_t(std::int64_t(quoted) >> 63);
        if (const std::uint64_t flagged = ALt & quoted)
            LastLtInQuotes = APos + 63 - std::size_t(__builtin_clzll(flagged));
        if (ASpecial)
            LastSpecial = APos + 63 - std::size_t(__builtin_clzll(ASpecial));
    }

    bool CleanFrom(std::size_t ARoot) const
    {
        return (LastLtInQuotes == None || LastLtInQuotes < ARoot) && (LastSpecial == None || LastSpecial < ARoot);
    }
};

// Whether nothing but white space follows the root element. For a text pugixml accepts with one
// root, a last "<" that opens an element tag (start, end or empty) ending at the text's last ">"
// opens the root's last tag. A text that ends otherwise (in a comment, a processing instruction,
// a declaration, whose contents may hold any "<") is left to the full scan.
bool NothingAfterRoot(const char* AData, std::size_t ASize)
{
    std::size_t end = ASize;
    while (end > 0 && (AData[end - 1] == ' ' || AData[end - 1] == '\t' || AData[end - 1] == '\r' || AData[end - 1] == '\n'))
        --end;
    if (end < 2 || AData[end - 1] != '>' || AData[end - 2] == '-' || AData[end - 2] == '?' || AData[end - 2] == ']')
        return false;
    const void* last = memrchr(AData, '<', end);
    if (!last)
        return false;
    std::size_t pos = std::size_t(static_cast<const char*>(last) - AData) + 1;
    if (pos < end && (AData[pos] == '!' || AData[pos] == '?'))
        return false;
    // The tag's ">", past its quoted values, must be the last one.
    char quote = 0;
    for (; pos < end; ++pos) {
        const char c = AData[pos];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    return pos == end - 1;
}

// The bytes from AFrom (a multiple of 64) to the end, as blocks; the last one padded with blanks.
void ScanBytes(const char* AData, std::size_t ASize, std::size_t AFrom, TQuoteScan& AScan)
{
    char tail[64];
    for (std::size_t pos = AFrom; pos < ASize; pos += 64) {
        const char* p = AData + pos;
        if (ASize - pos < 64) {
            std::memset(tail, ' ', sizeof tail);
            std::memcpy(tail, p, ASize - pos);
            p = tail;
        }
        std::uint64_t lt = 0;
        std::uint64_t quote = 0;
        std::uint64_t special = 0;
#if defined(__SSE2__)
        __m128i specials[4];
        __m128i anySpecial = _mm_setzero_si128();
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            lt |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('<'))))) << (16 * k);
            quote |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))))) << (16 * k);
            // "&" and "'" differ in the lowest bit only.
            specials[k] = _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(char(0xFE))), _mm_set1_epi8('&')),
                                       _mm_cmpeq_epi8(v, _mm_setzero_si128()));
            anySpecial = _mm_or_si128(anySpecial, specials[k]);
        }
        if (_mm_movemask_epi8(anySpecial) != 0) {
            for (int k = 0; k < 4; ++k)
                special |= std::uint64_t(unsigned(_mm_movemask_epi8(specials[k]))) << (16 * k);
        }
#else
        for (int i = 0; i < 64; ++i) {
            lt |= std::uint64_t(p[i] == '<') << i;
            quote |= std::uint64_t(p[i] == '"') << i;
            special |= std::uint64_t(p[i] == '&' || p[i] == '\'' || p[i] == 0) << i;
        }
#endif
        AScan.Block(pos, lt, quote, special, PrefixXor);
    }
}

#if defined(__x86_64__)
bool HasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
    return avx2;
}

// PrefixXor as one carry-less multiply by all ones, for both wide scans.
__attribute__((target("pclmul"))) std::uint64_t PrefixXorClmul(std::uint64_t AMask)
{
    const __m128i product =
        _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(AMask)), _mm_set1_epi8(char(0xFF)), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

// Converts the leading blocks of 64 characters that are all ASCII into AOut (one byte each) and
// scans them in the same pass, with 32 bytes at a time and the carry-less product for the quote
// pairing; returns how many characters it took (a multiple of 64).
__attribute__((target("avx2,pclmul"))) std::size_t AsciiBlocksAvx2(const char16_t* AText, std::size_t ASize,
                                                                    char* AOut, TQuoteScan& AScan)
{
    const __m256i nonAscii = _mm256_set1_epi16(short(0xFF80));
    const __m256i lt = _mm256_set1_epi8('<');
    const __m256i dq = _mm256_set1_epi8('"');
    const __m256i lowBitOff = _mm256_set1_epi8(char(0xFE));
    const __m256i amp = _mm256_set1_epi8('&');
    const __m256i slash = _mm256_set1_epi8('/');
    std::size_t pos = 0;
    for (; pos + 64 <= ASize; pos += 64) {
        const auto* in = reinterpret_cast<const __m256i*>(AText + pos);
        const __m256i a = _mm256_loadu_si256(in);
        const __m256i b = _mm256_loadu_si256(in + 1);
        const __m256i c = _mm256_loadu_si256(in + 2);
        const __m256i d = _mm256_loadu_si256(in + 3);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
        if (!_mm256_testz_si256(any, nonAscii))
            break;
        // packus interleaves the 128-bit lanes of its two sources; the permutation restores order.
        const __m256i lo = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        const __m256i hi = _mm256_permute4x64_epi64(_mm256_packus_epi16(c, d), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(AOut + pos), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(AOut + pos + 32), hi);
        const std::uint64_t ltMask = std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, lt)))) |
                                     (std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, lt)))) << 32);
        const std::uint64_t quoteMask = std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, dq)))) |
                                        (std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, dq)))) << 32);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i specialLo =
            _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_and_si256(lo, lowBitOff), amp), _mm256_cmpeq_epi8(lo, zero));
        const __m256i specialHi =
            _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_and_si256(hi, lowBitOff), amp), _mm256_cmpeq_epi8(hi, zero));
        std::uint64_t special = 0;
        if (!_mm256_testz_si256(_mm256_or_si256(specialLo, specialHi), _mm256_or_si256(specialLo, specialHi)))
            special = std::uint64_t(unsigned(_mm256_movemask_epi8(specialLo))) |
                      (std::uint64_t(unsigned(_mm256_movemask_epi8(specialHi))) << 32);
        AScan.Block(pos, ltMask, quoteMask, special, PrefixXorClmul);
        const std::uint64_t slashMask = std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, slash)))) |
                                        (std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, slash)))) << 32);
        AScan.EndTagMarks +=
            std::size_t(__builtin_popcountll(ltMask & (slashMask >> 1))) + std::size_t(AScan.LtAtEnd & slashMask & 1);
        AScan.LtAtEnd = ltMask >> 63;
    }
    return pos;
}
bool HasAvx512Bw()
{
    static const bool avx512 = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("pclmul");
    return avx512;
}

// The same pass with 64 characters in two registers: the ASCII test and every comparison give
// their masks directly, without movemasks of 32-byte halves joined.
__attribute__((target("avx512f,avx512bw,pclmul"))) std::size_t AsciiBlocksAvx512(const char16_t* AText,
                                                                                 std::size_t ASize, char* AOut,
                                                                                 TQuoteScan& AScan)
{
    const __m512i nonAscii = _mm512_set1_epi16(short(0xFF80));
    const __m512i lt = _mm512_set1_epi8('<');
    const __m512i dq = _mm512_set1_epi8('"');
    const __m512i lowBitOff = _mm512_set1_epi8(char(0xFE));
    const __m512i amp = _mm512_set1_epi8('&');
    const __m512i slash = _mm512_set1_epi8('/');
    const __m512i zero = _mm512_setzero_si512();
    const __m512i inOrder = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
    std::size_t pos = 0;
    for (; pos + 64 <= ASize; pos += 64) {
        const __m512i a = _mm512_loadu_si512(AText + pos);
        const __m512i b = _mm512_loadu_si512(AText + pos + 32);
        if (_mm512_test_epi16_mask(_mm512_or_si512(a, b), nonAscii) != 0)
            break;
        // packus interleaves the 128-bit lanes of its two sources by eight bytes; the
        // permutation of those eight-byte pieces restores the order.
        const __m512i bytes = _mm512_maskz_permutexvar_epi64(0xFF, inOrder, _mm512_packus_epi16(a, b));
        _mm512_storeu_si512(AOut + pos, bytes);
        const std::uint64_t ltMask = _mm512_cmpeq_epi8_mask(bytes, lt);
        const std::uint64_t quoteMask = _mm512_cmpeq_epi8_mask(bytes, dq);
        const std::uint64_t special =
            _mm512_cmpeq_epi8_mask(_mm512_and_si512(bytes, lowBitOff), amp) | _mm512_cmpeq_epi8_mask(bytes, zero);
        AScan.Block(pos, ltMask, quoteMask, special, PrefixXorClmul);
        const std::uint64_t slashMask = _mm512_cmpeq_epi8_mask(bytes, slash);
        AScan.EndTagMarks +=
            std::size_t(__builtin_popcountll(ltMask & (slashMask >> 1))) + std::size_t(AScan.LtAtEnd & slashMask & 1);
        AScan.LtAtEnd = ltMask >> 63;
    }
    return pos;
}
#endif

class TScanner {
public:
    explicit TScanner(std::string_view AText) : FData(AText.data()), FSize(AText.size()) {}

    TXmlViolation Run();
    // Scans up to the root element's start tag: true with its position, false when the scan
    // ended before it (FViolation tells whether on a violation).
    bool FindRoot(std::size_t& ARoot);
    const TXmlViolation& Violation() const { return FViolation; }

private:
    // Each step returns false to end the scan: with FViolation set, or without when the text is
    // broken in a way pugixml reports itself.
    bool Scan(bool AStopAtRoot, std::size_t& APos);
    bool Markup(std::size_t& APos);
    bool StartTag(std::size_t& APos);
    bool Declaration(std::size_t& APos);
    bool Reference(std::size_t& APos);
    bool SkipPast(std::size_t& APos, const char* AEnd);

    bool StartsWith(std::size_t APos, const char* APrefix) const
    {
        const std::size_t n = std::strlen(APrefix);
        return FSize - APos >= n && std::memcmp(FData + APos, APrefix, n) == 0;
    }

    bool Fail(std::size_t AOffset, const char* AReason)
    {
        FViolation = TXmlViolation{true, AOffset, AReason};
        return false;
    }

    const char* FData;
    std::size_t FSize;
    std::size_t FDepth = 0;
    TXmlViolation FViolation;
};

TXmlViolation TScanner::Run()
{
    std::size_t pos = 0;
    Scan(false, pos);
    return FViolation;
}

bool TScanner::FindRoot(std::size_t& ARoot)
{
    ARoot = 0;
    return Scan(true, ARoot);
}

bool TScanner::Scan(bool AStopAtRoot, std::size_t& APos)
{
    std::size_t pos = StartsWith(0, "\xEF\xBB\xBF") ? 3 : 0;
    while (pos < FSize) {
        if (FDepth == 0) {
            const char c = FData[pos];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++pos;
                continue;
            }
            if (c != '<')
                return Fail(pos, "Text outside the root element");
            if (AStopAtRoot && pos + 1 < FSize && FData[pos + 1] != '!' && FData[pos + 1] != '?' && FData[pos + 1] != '/') {
                APos = pos;
                return true;
            }
        } else {
            pos = FindAny<cLt | cAmp>(FData, FSize, pos);
            if (pos == FSize)
                return false;
            if (FData[pos] == '&') {
                if (!Reference(pos))
                    return false;
                continue;
            }
        }
        if (!Markup(pos))
            return false;
    }
    return false;
}

bool TScanner::Markup(std::size_t& APos)
{
    if (StartsWith(APos, "<?")) {
        APos += 2;
        return SkipPast(APos, "?>");
    }
    if (StartsWith(APos, "<!--")) {
        APos += 4;
        return SkipPast(APos, "-->");
    }
    if (StartsWith(APos, "<![CDATA[")) {
        if (FDepth == 0)
            return Fail(APos, "CDATA section outside the root element");
        APos += 9;
        return SkipPast(APos, "]]>");
    }
    if (StartsWith(APos, "<!"))
        return FDepth == 0 && Declaration(APos);
    if (StartsWith(APos, "</")) {
        const std::size_t end = FindAny<cGt>(FData, FSize, APos);
        if (end == FSize || FDepth == 0)
            return false;
        --FDepth;
        APos = end + 1;
        return true;
    }
    return StartTag(APos);
}

bool TScanner::StartTag(std::size_t& APos)
{
    std::size_t pos = APos + 1;
    for (;;) {
        pos = FindAny<cLt | cGt | cDq | cSq>(FData, FSize, pos);
        if (pos == FSize || FData[pos] == '<')
            return false;
        const char c = FData[pos];
        if (c == '>') {
            if (FData[pos - 1] != '/')
                ++FDepth;
            APos = pos + 1;
            return true;
        }
        // An attribute value, up to its own quote.
        ++pos;
        for (;;) {
            pos = c == '"' ? FindAny<cDq | cLt | cAmp>(FData, FSize, pos) : FindAny<cSq | cLt | cAmp>(FData, FSize, pos);
            if (pos == FSize)
                return false;
            if (FData[pos] == c)
                break;
            if (FData[pos] == '<')
                return Fail(pos, "'<' in an attribute value");
            if (!Reference(pos))
                return false;
        }
        ++pos;
    }
}

// A DOCTYPE, internal subset included, read the way pugixml skips it. Nothing it declares is
// used: its entities stay undefined.
bool TScanner::Declaration(std::size_t& APos)
{
    std::size_t pos = APos + 2;
    int brackets = 0;
    while (pos < FSize) {
        const char c = FData[pos];
        if (c == '"' || c == '\'') {
            const void* close = std::memchr(FData + pos + 1, c, FSize - pos - 1);
            if (!close)
                return false;
            pos = static_cast<std::size_t>(static_cast<const char*>(close) - FData) + 1;
        } else if (StartsWith(pos, "<!--")) {
            pos += 4;
            if (!SkipPast(pos, "-->"))
                return false;
        } else if (StartsWith(pos, "<?")) {
            pos += 2;
            if (!SkipPast(pos, "?>"))
                return false;
        } else if (c == '[') {
            ++brackets;
            ++pos;
        } else if (c == ']') {
            --brackets;
            ++pos;
        } else if (c == '>' && brackets <= 0) {
            APos = pos + 1;
            return true;
        } else {
            ++pos;
        }
    }
    return false;
}

bool TScanner::Reference(std::size_t& APos)
{
    const char* p = FData + APos + 1;
    const std::size_t avail = FSize - APos - 1;
    if (avail > 0 && p[0] == '#') {
        const bool hex = avail > 1 && p[1] == 'x';
        std::size_t i = hex ? 2 : 1;
        const std::size_t first = i;
        unsigned long code = 0;
        int digit = 0;
        while (i < avail && (digit = DigitValue(p[i], hex)) >= 0) {
            // Past the last character the value only has to stay out of range.
            if (code <= 0x10FFFF)
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
            ++i;
        }
        if (i == first || i == avail || p[i] != ';')
            return Fail(APos, "Malformed character reference");
        if (!IsXmlChar(code))
            return Fail(APos, "Character reference to a character not allowed in XML");
        APos += i + 2;
        return true;
    }
    static const char* const Predefined[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
    for (const char* name : Predefined) {
        const std::size_t n = std::strlen(name);
        if (avail >= n && std::memcmp(p, name, n) == 0) {
            APos += n + 1;
            return true;
        }
    }
    std::size_t i = 0;
    while (i < avail && IsNameByte(static_cast<unsigned char>(p[i])))
        ++i;
    if (i > 0 && i < avail && p[i] == ';')
        return Fail(APos, "Undefined entity reference");
    return Fail(APos, "'&' not followed by a reference");
}

bool TScanner::SkipPast(std::size_t& APos, const char* AEnd)
{
    const std::size_t n = std::strlen(AEnd);
    if (APos > FSize)
        return false;
    const void* found = memmem(FData + APos, FSize - APos, AEnd, n);
    if (!found)
        return false;
    APos = static_cast<std::size_t>(static_cast<const char*>(found) - FData) + n;
    return true;
}

} // namespace

namespace {

// The verdict once the blocks are scanned: the prolog by the full rules, then the body from the
// block masks when they are sure of it, else the full scan.
TXmlViolation Verdict(std::string_view AText, const TQuoteScan& AScan)
{
    TScanner prolog(AText);
    std::size_t root = 0;
    if (!prolog.FindRoot(root))
        return prolog.Violation();
    if (AScan.CleanFrom(root) && NothingAfterRoot(AText.data() + root, AText.size() - root))
        return TXmlViolation();
    return TScanner(AText).Run();
}

} // namespace

TXmlViolation FindXmlViolation(std::string_view AText)
{
    TQuoteScan scan;
    ScanBytes(AText.data(), AText.size(), 0, scan);
    return Verdict(AText, scan);
}

TXmlViolation FindXmlViolationByFullScanForTesting(std::string_view AText)
{
    return TScanner(AText).Run();
}

namespace {

TXmlViolation ToUtf8AndFindXmlViolation(QStringView AText, QByteArray& AUtf8, TXmlBlockWidth AWidth)
{
    TQuoteScan scan;
    std::size_t done = 0;
#if defined(__x86_64__)
    if (AWidth != TXmlBlockWidth::None && HasAvx2() && AText.size() >= 64) {
        AUtf8.resize(AText.size());
        done = AWidth == TXmlBlockWidth::Widest && HasAvx512Bw() ? AsciiBlocksAvx512(AText.utf16(), std::size_t(AText.size()), AUtf8.data(), scan)
                             : AsciiBlocksAvx2(AText.utf16(), std::size_t(AText.size()), AUtf8.data(), scan);
        AUtf8.truncate(qsizetype(done));
        if (done < std::size_t(AText.size()))
            AUtf8 += AText.mid(qsizetype(done)).toUtf8();
    }
#endif
    if (done == 0)
        AUtf8 = AText.toUtf8();
    ScanBytes(AUtf8.constData(), std::size_t(AUtf8.size()), done, scan);
    TXmlViolation result = Verdict(std::string_view(AUtf8.constData(), std::size_t(AUtf8.size())), scan);
    // The blocks counted every "</" that lies wholly inside them; the rest is counted from the
    // last byte they read on, so that a pair across their end counts too. Without the blocks
    // the count is not worth a pass of its own: it stays unknown.
    if (done > 0) {
        std::size_t marks = scan.EndTagMarks;
        const char* const bytes = AUtf8.constData();
        const std::size_t size = std::size_t(AUtf8.size());
        for (std::size_t i = done - 1; i + 1 < size; ++i)
            marks += bytes[i] == '<' && bytes[i + 1] == '/';
        result.EndTagMarks = marks;
    }
    return result;
}

} // namespace

TXmlViolation ToUtf8AndFindXmlViolation(QStringView AText, QByteArray& AUtf8)
{
    return ToUtf8AndFindXmlViolation(AText, AUtf8, TXmlBlockWidth::Widest);
}

TXmlViolation ToUtf8AndFindXmlViolationForTesting(QStringView AText, QByteArray& AUtf8, TXmlBlockWidth AWidth)
{
    return ToUtf8AndFindXmlViolation(AText, AUtf8, AWidth);
}
