#pragma once
// A table Base64 encoder (RFC 4648, with padding) that appends to a caller's buffer, so the
// download path encodes a chunk without allocating once its buffer has grown.

#include <cstddef>
#include <string>

// Number of characters the encoding of ASize bytes takes.
constexpr size_t Base64Length(size_t ASize)
{
    return (ASize + 2) / 3 * 4;
}

// Appends the encoding of AData[0..ASize) to AOut.
void AppendBase64(const unsigned char* AData, size_t ASize, std::string& AOut);
