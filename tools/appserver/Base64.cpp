#include "tools/appserver/Base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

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
