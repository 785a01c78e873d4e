#include "common/XmlConformance.h"

#include <cstring>

#if defined(__SSE2__)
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

class TScanner {
public:
    explicit TScanner(std::string_view AText) : FData(AText.data()), FSize(AText.size()) {}

    TXmlViolation Run();

private:
    // Each step returns false to end the scan: with FViolation set, or without when the text is
    // broken in a way pugixml reports itself.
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
    std::size_t pos = StartsWith(0, "\xEF\xBB\xBF") ? 3 : 0;
    while (pos < FSize) {
        if (FDepth == 0) {
            const char c = FData[pos];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++pos;
                continue;
            }
            if (c != '<') {
                Fail(pos, "Text outside the root element");
                break;
            }
        } else {
            pos = FindAny<cLt | cAmp>(FData, FSize, pos);
            if (pos == FSize)
                break;
            if (FData[pos] == '&') {
                if (!Reference(pos))
                    break;
                continue;
            }
        }
        if (!Markup(pos))
            break;
    }
    return FViolation;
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

TXmlViolation FindXmlViolation(std::string_view AText)
{
    return TScanner(AText).Run();
}
