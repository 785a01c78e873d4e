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
// Decodes the text ABuffer[AFrom..AFrom+ALength) into the start of ABuffer itself and cuts
// ABuffer to the bytes decoded: a reply becomes its data in the room it already takes, in one
// pass. The same strictness as above; on false ABuffer is undefined. A range outside ABuffer
// is refused.
bool DecodeBase64InPlace(QByteArray& ABuffer, qsizetype AFrom, qsizetype ALength);
// The same over text as Qt holds it, for a reply that never needs a UTF-8 copy.
bool DecodeBase64(QStringView AText, QByteArray& AOut);
