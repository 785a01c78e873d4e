#include "common/Base64Decode.h"

#include <array>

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

template <typename TChar>
bool Decode(const TChar* AText, size_t ALength, QByteArray& AOut)
{
    // Never shrinks the capacity: resize keeps the allocation of a reused buffer.
    AOut.resize(static_cast<qsizetype>(ALength / 4 * 3 + 3));
    auto* out = reinterpret_cast<unsigned char*>(AOut.data());
    const TChar* in = AText;
    const TChar* end = in + ALength;
    size_t written = 0;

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
    AOut.resize(static_cast<qsizetype>(written));
    return true;
}

} // namespace

bool DecodeBase64(const char* AText, size_t ALength, QByteArray& AOut)
{
    return Decode(reinterpret_cast<const unsigned char*>(AText), ALength, AOut);
}

bool DecodeBase64(QStringView AText, QByteArray& AOut)
{
    return Decode(AText.utf16(), static_cast<size_t>(AText.size()), AOut);
}
