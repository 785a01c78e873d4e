#include "common/XmlNode.h"

#include "common/XmlConformance.h"
#include "platform/Exceptions.h"
#include "platform/HeapReuse.h"

#include <bit>
#include <cstring>
#include <type_traits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct TXmlNode::TDocData {
    pugi::xml_document Doc;
    // The parsed text: pugixml parses it in place and its names and values point into it.
    QByteArray Buffer;
};

namespace {

// Comments and processing instructions stay in the tree as the DOM keeps them; the declaration
// is kept so that "the first element child" of a document skips it. No DOCTYPE is parsed, so
// no entity it declares is ever expanded.
constexpr unsigned ParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi;

QString FromUtf8(const char* AText)
{
    return QString::fromUtf8(AText, static_cast<qsizetype>(std::strlen(AText)));
}

// Attribute values are read in tight loops over large replies: ASCII text is widened into the
// caller's string, reusing its buffer instead of allocating a new one per value.
void AssignUtf8(QString& AOut, const char* AText)
{
    const qsizetype n = static_cast<qsizetype>(std::strlen(AText));
    if (AOut.size() != n)
        AOut.resize(n);
    char16_t* out = reinterpret_cast<char16_t*>(AOut.data());
    qsizetype i = 0;
#if defined(__SSE2__)
    // File names, sums and actions are a few to a few dozen bytes: widened sixteen, then eight
    // at a time, they cost less than the lookup that found them.
    const __m128i zero = _mm_setzero_si128();
    __m128i seen = zero;
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AText + i));
        seen = _mm_or_si128(seen, bytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
    if (i + 8 <= n) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(AText + i));
        seen = _mm_or_si128(seen, bytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
        i += 8;
    }
    unsigned high = unsigned(_mm_movemask_epi8(seen));
#else
    unsigned high = 0;
#endif
    for (; i < n; ++i) {
        const auto b = static_cast<unsigned char>(AText[i]);
        out[i] = b;
        high |= b & 0x80u;
    }
    if (high != 0)
        AOut = QString::fromUtf8(AText, n);
}

void AppendEscaped(std::string& AOut, const char* AText, bool AAttribute)
{
    for (const char* p = AText; *p; ++p) {
        switch (*p) {
        case '&':
            AOut += "&amp;";
            break;
        case '<':
            AOut += "&lt;";
            break;
        case '>':
            AOut += "&gt;";
            break;
        case '\r':
            AOut += "&#13;";
            break;
        case '"':
            AOut += AAttribute ? "&quot;" : "\"";
            break;
        case '\t':
            AOut += AAttribute ? "&#9;" : "\t";
            break;
        case '\n':
            AOut += AAttribute ? "&#10;" : "\n";
            break;
        default:
            AOut += *p;
        }
    }
}

bool IsBlankText(const char* AText)
{
    if (!*AText)
        return false;
    for (const char* p = AText; *p; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
            return false;
    }
    return true;
}

void AppendCData(std::string& AOut, const char* AText)
{
    AOut += "<![CDATA[";
    for (const char* p = AText; *p; ++p) {
        if (p[0] == ']' && p[1] == ']' && p[2] == '>') {
            // "]]>" cannot stand inside one section: close after "]]" and reopen before ">".
            AOut += "]]]]><![CDATA[>";
            p += 2;
        } else {
            AOut += *p;
        }
    }
    AOut += "]]>";
}

// The markup of one node without its children; for an element with children, its start tag
// only (AppendEndTag closes it once they are written).
void AppendOwnMarkup(std::string& AOut, pugi::xml_node ANode)
{
    switch (ANode.type()) {
    case pugi::node_element:
        AOut += '<';
        AOut += ANode.name();
        for (pugi::xml_attribute a = ANode.first_attribute(); a; a = a.next_attribute()) {
            AOut += ' ';
            AOut += a.name();
            AOut += "=\"";
            AppendEscaped(AOut, a.value(), true);
            AOut += '"';
        }
        AOut += ANode.first_child() ? ">" : "/>";
        return;
    case pugi::node_pcdata:
        if (IsBlankText(ANode.value())) {
            // Parsers drop text of white space alone between elements; as references it stays.
            for (const char* p = ANode.value(); *p; ++p) {
                AOut += "&#";
                AOut += std::to_string(int(*p));
                AOut += ';';
            }
            return;
        }
        AppendEscaped(AOut, ANode.value(), false);
        return;
    case pugi::node_cdata:
        AppendCData(AOut, ANode.value());
        return;
    case pugi::node_comment:
        AOut += "<!--";
        AOut += ANode.value();
        AOut += "-->";
        return;
    case pugi::node_pi:
        AOut += "<?";
        AOut += ANode.name();
        if (*ANode.value()) {
            AOut += ' ';
            AOut += ANode.value();
        }
        AOut += "?>";
        return;
    default:
        // The document has no markup of its own; the declaration and a DOCTYPE belong to the
        // document, not to any element's markup.
        return;
    }
}

void AppendEndTag(std::string& AOut, pugi::xml_node ANode)
{
    if (ANode.type() != pugi::node_element)
        return;
    AOut += "</";
    AOut += ANode.name();
    AOut += '>';
}

// A walk in document order without recursion: a tree built from a reply may be as deep as the
// parser lets it be, and a tree built in code deeper still, while the stack is not.
void AppendMarkup(std::string& AOut, pugi::xml_node ARoot)
{
    pugi::xml_node node = ARoot;
    for (;;) {
        if (node != ARoot && (node.type() == pugi::node_declaration || node.type() == pugi::node_doctype)) {
            // Skipped with whatever they hold.
        } else {
            AppendOwnMarkup(AOut, node);
            if (node.first_child() && (node.type() == pugi::node_element || node.type() == pugi::node_document)) {
                node = node.first_child();
                continue;
            }
        }
        // Up past every node whose children are all written, closing it.
        while (node != ARoot && !node.next_sibling()) {
            node = node.parent();
            AppendEndTag(AOut, node);
        }
        if (node == ARoot)
            return;
        node = node.next_sibling();
    }
}

void AppendTextContent(std::string& AOut, pugi::xml_node ARoot)
{
    pugi::xml_node node = ARoot.first_child();
    while (node) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            AOut += node.value();
        if (node.type() == pugi::node_element && node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != ARoot && !node.next_sibling())
            node = node.parent();
        if (node == ARoot)
            return;
        node = node.next_sibling();
    }
}

// The first element nested deeper than AMaxDepth levels below the document, or none.
pugi::xml_node FindTooDeep(const pugi::xml_node& ADocument, int AMaxDepth)
{
    // Each step is a call into pugixml: a long list of leaves costs one call per child and one
    // per sibling, and the type is asked only where the depth could matter.
    pugi::xml_node node = ADocument.first_child();
    int depth = 1;
    while (node) {
        if (depth > AMaxDepth && node.type() == pugi::node_element)
            return node;
        if (const pugi::xml_node child = node.first_child()) {
            node = child;
            ++depth;
            continue;
        }
        pugi::xml_node next = node.next_sibling();
        while (!next) {
            node = node.parent();
            --depth;
            if (node == ADocument)
                return pugi::xml_node();
            next = node.next_sibling();
        }
        node = next;
    }
    return pugi::xml_node();
}

// Whether a name held by pugixml is exactly the ASCII text AName; false also for any name
// beyond ASCII, which the caller then compares the long way.
inline bool IsAsciiName(const char* AUtf8, QStringView AName)
{
    const char16_t* name = AName.utf16();
    const qsizetype n = AName.size();
    for (qsizetype i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(AUtf8[i]);
        // A NUL ends the held name; a byte beyond ASCII may begin a character equal to none.
        if (b == 0 || b >= 0x80 || b != name[i])
            return false;
    }
    return AUtf8[n] == 0;
}

bool IsNullAttribute(const pugi::xml_attribute& AAttribute)
{
    // The handle is one pointer: testing it here saves a call into the library per value.
    static_assert(sizeof(pugi::xml_attribute) == sizeof(void*) && std::is_trivially_copyable_v<pugi::xml_attribute>);
    return std::bit_cast<void*>(AAttribute) == nullptr;
}

// The attribute named exactly AName. The hint (the attribute after the one found last, or the
// first when none is) is tried first, its name compared here against the text as it is; on a
// miss an ASCII name is looked up by pugixml itself in one call from the hint on (names are
// compared there as UTF-8 bytes, which for ASCII is the same as comparing texts) and any other
// name is compared here, character by character.
inline __attribute__((always_inline)) pugi::xml_attribute FindAttribute(pugi::xml_node ANode, QStringView AName,
                                                                       pugi::xml_attribute& AHint)
{
    const pugi::xml_attribute candidate = IsNullAttribute(AHint) ? ANode.first_attribute() : AHint;
    if (!IsNullAttribute(candidate) && IsAsciiName(candidate.name(), AName)) {
        AHint = candidate.next_attribute();
        return candidate;
    }
    constexpr qsizetype MaxAsciiName = 64;
    const qsizetype n = AName.size();
    if (n > 0 && n < MaxAsciiName) {
        char ascii[MaxAsciiName];
        const char16_t* name = AName.utf16();
        // Every character in 1..127: a NUL inside the name would cut the C string short and
        // match a shorter name.
        bool ascii7 = true;
        for (qsizetype i = 0; i < n; ++i) {
            ascii7 &= char16_t(name[i] - 1) < 0x7F;
            ascii[i] = static_cast<char>(name[i]);
        }
        ascii[n] = 0;
        if (ascii7)
            return ANode.attribute(ascii, AHint);
    }
    for (pugi::xml_attribute a = ANode.first_attribute(); a; a = a.next_attribute()) {
        if (XmlNameEquals(a.name(), AName))
            return a;
    }
    return pugi::xml_attribute();
}

} // namespace

bool XmlNameEquals(const char* AUtf8, QStringView AName, bool AIgnoreAsciiCase)
{
    const qsizetype n = AName.size();
    qsizetype i = 0;
    for (; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(AUtf8[i]);
        const char16_t c = AName[i].unicode();
        if (b == 0)
            return false;
        if (b >= 0x80 || c >= 0x80)
            break;
        if (b == c)
            continue;
        if (!AIgnoreAsciiCase)
            return false;
        const auto lower = [](char16_t x) { return x >= u'A' && x <= u'Z' ? char16_t(x + 32) : x; };
        if (lower(b) != lower(c))
            return false;
    }
    if (i == n)
        return AUtf8[i] == 0;
    // A name beyond ASCII: compare the whole texts; only ASCII letters fold.
    const QString name = FromUtf8(AUtf8);
    if (name.size() != n)
        return false;
    for (qsizetype k = 0; k < n; ++k) {
        char16_t a = name[k].unicode();
        char16_t b = AName[k].unicode();
        if (AIgnoreAsciiCase) {
            if (a >= u'A' && a <= u'Z')
                a += 32;
            if (b >= u'A' && b <= u'Z')
                b += 32;
        }
        if (a != b)
            return false;
    }
    return true;
}

TXmlNode::TXmlNode(std::shared_ptr<TDocData> ADoc, pugi::xml_node ANode)
    : FDoc(std::move(ADoc)), FNode(ANode)
{
}

TXmlNode TXmlNode::Wrap(pugi::xml_node ANode) const
{
    if (!ANode)
        return TXmlNode();
    return TXmlNode(FDoc, ANode);
}

TXmlNode TXmlNode::NewDocument()
{
    auto data = std::make_shared<TDocData>();
    pugi::xml_node root = data->Doc;
    return TXmlNode(std::move(data), root);
}

TXmlNode TXmlNode::Parse(const QString& AText, TXmlParseResult& AResult)
{
    // The text in UTF-8 and pugixml's nodes take some MB for a long file list, freed with the
    // document: the next reply should find them mapped.
    KeepFreedMemoryForReuse();
    auto data = std::make_shared<TDocData>();
    // Checked before the parse, which rewrites the buffer in place.
    const TXmlViolation violation = ToUtf8AndFindXmlViolation(AText, data->Buffer);
    // In place: the buffer lives as long as the document, so pugixml need not copy it.
    const pugi::xml_parse_result result = data->Doc.load_buffer_inplace(
        data->Buffer.data(), static_cast<size_t>(data->Buffer.size()), ParseOptions, pugi::encoding_utf8);
    AResult = TXmlParseResult();
    AResult.Ok = static_cast<bool>(result);
    AResult.NoElement = result.status == pugi::status_no_document_element;
    if (!AResult.Ok) {
        AResult.Reason = QStringLiteral("%1 at offset %2").arg(QString::fromLatin1(result.description())).arg(result.offset);
    } else if (violation.Found) {
        // What pugixml lets through and a conforming parser refuses, refused all the same.
        AResult.Ok = false;
        AResult.Reason = QStringLiteral("%1 at offset %2").arg(QString::fromLatin1(violation.Reason)).arg(violation.Offset);
    } else if (const pugi::xml_node deep = violation.EndTagMarks < std::size_t(MaxXmlDepth)
                                               ? pugi::xml_node() // too few end tags to nest that deep
                                               : FindTooDeep(data->Doc, MaxXmlDepth)) {
        // Every walk of a reply must be able to follow it; no reply of the protocol comes near.
        AResult.Ok = false;
        AResult.Reason = QStringLiteral("Elements nested deeper than %1 levels at offset %2")
                             .arg(MaxXmlDepth)
                             .arg(deep.offset_debug());
        // Nobody may walk it by mistake.
        data->Doc.reset();
    } else {
        // pugixml accepts several top-level elements; a document has exactly one.
        int elements = 0;
        for (pugi::xml_node c = data->Doc.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_element && ++elements == 2) {
                AResult.Ok = false;
                AResult.Reason = QStringLiteral("Only one top level element is allowed (second: <%1>)")
                                     .arg(QString::fromUtf8(c.name()));
                break;
            }
        }
    }
    pugi::xml_node root = data->Doc;
    return TXmlNode(std::move(data), root);
}

TXmlNodeType TXmlNode::NodeType() const
{
    switch (FNode.type()) {
    case pugi::node_document:
        return TXmlNodeType::ntDocument;
    case pugi::node_element:
        return TXmlNodeType::ntElement;
    case pugi::node_pcdata:
        return TXmlNodeType::ntText;
    case pugi::node_cdata:
        return TXmlNodeType::ntCData;
    case pugi::node_comment:
        return TXmlNodeType::ntComment;
    case pugi::node_pi:
        return TXmlNodeType::ntProcessingInstr;
    case pugi::node_declaration:
        return TXmlNodeType::ntDeclaration;
    case pugi::node_doctype:
        return TXmlNodeType::ntDocType;
    default:
        return TXmlNodeType::ntNone;
    }
}

QString TXmlNode::NodeName() const
{
    switch (FNode.type()) {
    case pugi::node_pcdata:
        return QStringLiteral("#text");
    case pugi::node_cdata:
        return QStringLiteral("#cdata-section");
    case pugi::node_comment:
        return QStringLiteral("#comment");
    case pugi::node_document:
        return QStringLiteral("#document");
    default:
        return FromUtf8(FNode.name());
    }
}

bool TXmlNode::NameEquals(QStringView AName) const
{
    return FNode.type() == pugi::node_element && XmlNameEquals(FNode.name(), AName);
}

bool TXmlNode::NameEqualsIgnoreCase(QStringView AName) const
{
    return FNode.type() == pugi::node_element && XmlNameEquals(FNode.name(), AName, true);
}

QString TXmlNode::NodeValue() const
{
    return FromUtf8(FNode.value());
}

void TXmlNode::SetNodeValue(const QString& AValue)
{
    FNode.set_value(AValue.toUtf8().constData());
}

TXmlNode TXmlNode::OwnerDocument() const
{
    if (!FDoc)
        return TXmlNode();
    return TXmlNode(FDoc, FDoc->Doc);
}

TXmlNode TXmlNode::DocumentElement() const
{
    if (!FDoc)
        return TXmlNode();
    return Wrap(FDoc->Doc.document_element());
}

int TXmlNode::ChildCount() const
{
    int count = 0;
    for (pugi::xml_node c = FNode.first_child(); c; c = c.next_sibling())
        ++count;
    return count;
}

TXmlNode TXmlNode::AppendElement(const QString& AName)
{
    return Wrap(FNode.append_child(AName.toUtf8().constData()));
}

TXmlNode TXmlNode::AppendCData(const QString& AValue)
{
    pugi::xml_node node = FNode.append_child(pugi::node_cdata);
    node.set_value(AValue.toUtf8().constData());
    return Wrap(node);
}

TXmlNode TXmlNode::AppendText(const QString& AValue)
{
    pugi::xml_node node = FNode.append_child(pugi::node_pcdata);
    node.set_value(AValue.toUtf8().constData());
    return Wrap(node);
}

void TXmlNode::RemoveChild(const TXmlNode& AChild)
{
    FNode.remove_child(AChild.FNode);
}

void TXmlNode::RemoveChildren()
{
    while (pugi::xml_node c = FNode.first_child())
        FNode.remove_child(c);
}

QVariant TXmlNode::GetAttribute(QStringView AName) const
{
    const pugi::xml_attribute a = FindAttribute(FNode, AName, FAttributeHint);
    if (!a)
        return QVariant::fromValue(nullptr);
    return QVariant(FromUtf8(a.value()));
}

bool TXmlNode::TryGetAttributeText(QStringView AName, QString& AText) const
{
    const pugi::xml_attribute a = FindAttribute(FNode, AName, FAttributeHint);
    if (IsNullAttribute(a)) {
        AText.clear();
        return false;
    }
    AssignUtf8(AText, a.value());
    return true;
}

bool TXmlNode::HasAttribute(QStringView AName) const
{
    return static_cast<bool>(FindAttribute(FNode, AName, FAttributeHint));
}

namespace {

// A text as the C string pugixml takes: short ASCII texts (names, sizes, times, sums: every
// attribute of a file list) on the stack, anything else through QString's own conversion.
class TUtf8Text {
public:
    explicit TUtf8Text(QStringView AText)
    {
        const qsizetype n = AText.size();
        if (n < qsizetype(sizeof FShort)) {
            const char16_t* units = AText.utf16();
            char16_t seen = 0;
            for (qsizetype i = 0; i < n; ++i) {
                seen |= units[i];
                FShort[i] = static_cast<char>(units[i]);
            }
            FShort[n] = 0;
            // A NUL inside goes the long way too, so the text is cut where it always was.
            if (seen < 0x80 && std::memchr(FShort, 0, size_t(n)) == nullptr) {
                FText = FShort;
                return;
            }
        }
        FLong = AText.toUtf8();
        FText = FLong.constData();
    }
    TUtf8Text(const TUtf8Text&) = delete;
    TUtf8Text& operator=(const TUtf8Text&) = delete;
    const char* CStr() const { return FText; }

private:
    char FShort[128];
    QByteArray FLong;
    const char* FText = nullptr;
};

} // namespace

void TXmlNode::SetAttribute(const QString& AName, const QString& AValue)
{
    const TUtf8Text value(AValue);
    if (pugi::xml_attribute a = FindAttribute(FNode, AName, FAttributeHint)) {
        a.set_value(value.CStr());
        return;
    }
    FNode.append_attribute(TUtf8Text(AName).CStr()).set_value(value.CStr());
}

QString TXmlNode::Xml() const
{
    std::string out;
    AppendMarkup(out, FNode);
    return QString::fromStdString(out);
}

bool TXmlNode::TryGetBase64Value(QByteArray& AValue) const
{
    AValue.clear();
    std::string text;
    AppendTextContent(text, FNode);
    QByteArray compact;
    compact.reserve(static_cast<qsizetype>(text.size()));
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            compact += c;
    }
    if (compact.isEmpty())
        return false;
    auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw Exception(QStringLiteral("Error parsing '%1' as bin.base64 datatype.")
                            .arg(QString::fromLatin1(compact.left(100))));
    AValue = decoded.decoded;
    return true;
}
