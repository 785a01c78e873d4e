#pragma once
// A table Base64 decoder (RFC 4648, padding optional, blanks and line breaks skipped) that
// writes into a caller's buffer, so a download decodes chunk after chunk without allocating
// once the buffer has grown. Qt's decoder runs near a tenth of the speed on large chunks.

#include <QByteArray>
#include <QStringView>

#include <cstddef>

// Replaces AOut with the bytes AText[0..ALength) encodes; false (AOut then undefined) when a
// character is not of the alphabet, or padding stands anywhere but at the end.
bool DecodeBase64(const char* AText, size_t ALength, QByteArray& AOut);
// The same over text as Qt holds it, for a reply that never needs a UTF-8 copy.
bool DecodeBase64(QStringView AText, QByteArray& AOut);
