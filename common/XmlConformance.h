#pragma once
// The well-formedness rules that pugixml leaves unchecked, checked on the raw UTF-8 text before
// it is parsed: no text or CDATA section outside the root element, no reference but the five
// predefined entities and character references of legal characters, no bare "&", no "<" inside
// an attribute value. Entities declared in a DOCTYPE are never expanded by this program, so a
// reference to one counts as undefined.
//
// The scan follows the markup as pugixml reads it (a value ends at its own quote, comments,
// CDATA sections and processing instructions are skipped whole); where the text is broken in a
// way pugixml reports itself, the scan stops and reports nothing, leaving the reason to pugixml.

#include <QByteArray>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <string_view>

struct TXmlViolation {
    bool Found = false;
    // Byte offset of the offending character in the UTF-8 text.
    std::size_t Offset = 0;
    // An English reason in the manner of pugixml's own descriptions.
    const char* Reason = "";
    // How many times "</" occurs in the text, where the conversion counted it (SIZE_MAX where
    // not). A text pugixml accepts closes every element that holds another, so no element
    // nests deeper than this count plus one.
    std::size_t EndTagMarks = SIZE_MAX;
};

TXmlViolation FindXmlViolation(std::string_view AText);

// AUtf8 = AText.toUtf8() and FindXmlViolation(AUtf8), in one pass over the text where the
// processor allows: for a large reply the conversion and the check each cost a good part of the
// parse, and both read every character.
TXmlViolation ToUtf8AndFindXmlViolation(QStringView AText, QByteArray& AUtf8);

// The widest blocks of the conversion's quick pass a test may ask for, so that each pass is
// tested on a processor that would take a wider one: None converts without blocks, Avx2 with
// 32 bytes at a time, Widest with what the processor has.
enum class TXmlBlockWidth { None, Avx2, Widest };
TXmlViolation ToUtf8AndFindXmlViolationForTesting(QStringView AText, QByteArray& AUtf8, TXmlBlockWidth AWidth);

// The character-by-character scan alone, without the quick path for large replies: the
// reference the quick path is fuzzed against.
TXmlViolation FindXmlViolationByFullScanForTesting(std::string_view AText);
