#include "tools/appserver/Base64.h"

#include <array>
#include <cstdint>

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

} // namespace

void AppendBase64(const unsigned char* AData, size_t ASize, std::string& AOut)
{
    const size_t start = AOut.size();
    AOut.resize(start + Base64Length(ASize));
    char* out = AOut.data() + start;
    size_t i = 0;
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
