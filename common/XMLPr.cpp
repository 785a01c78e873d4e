/*
 * Node operations over pugixml trees reached through the TXmlNode wrapper, plus textual extractors
 * that read one value out of raw XML without parsing it. NextElement skips non-element siblings;
 * it is shared by the child enumeration's begin() and operator++, and by FindRoot, so all of them
 * ignore text, comments and declarations in the same way. An Iterator holds the current node and
 * an end flag, and end() is a default Iterator whose flag is set. ReadText decodes character data
 * through DecodeReference, and ExtractCDATA uses ReadText and then checks for the closing tag.
 * Failures raise Exception, except unknown references, which raise EConvertError.
 */
#include "common/XMLPr.h"

#include "platform/Convert.h"
#include "platform/Exceptions.h"
#include "platform/Variant.h"

namespace {

// ANode itself or its first following sibling that is an element; the null node when none.
pugi::xml_node NextElement(pugi::xml_node ANode, bool& AFound)
{
    for (;;) {
        // The null node's type is node_null: one question per sibling instead of two.
        const pugi::xml_node_type type = ANode.type();
        AFound = type == pugi::node_element;
        if (AFound || type == pugi::node_null)
            return ANode;
        ANode = ANode.next_sibling();
    }
}

pugi::xml_node NextElement(pugi::xml_node ANode)
{
    bool found = false;
    return NextElement(ANode, found);
}

[[noreturn]] void InvalidFormat()
{
    throw Exception(QStringLiteral("Invalid XML format"));
}

// The character of one reference "&...;", as the HTML decoder of the original reads it.
QString DecodeReference(QStringView ARef)
{
    if (ARef == u"&amp;")
        return QStringLiteral("&");
    if (ARef == u"&lt;")
        return QStringLiteral("<");
    if (ARef == u"&gt;")
        return QStringLiteral(">");
    if (ARef == u"&quot;")
        return QStringLiteral("\"");
    // Numeric references only. A size above 3 guarantees at least one digit, so "&#;" is rejected.
    // For example "&#65;" gives the digits "65", code 65, and the result "A". The digitsOnly test
    // allows 0-9 alone, so a hex form such as "&#x41;" falls through to the throw, as does any
    // named reference other than the four above.
    if (ARef.size() > 3 && ARef[1] == u'#') {
        QStringView digits = ARef.mid(2, ARef.size() - 3);
        bool digitsOnly = true;
        for (QChar c : digits)
            digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
        bool ok = false;
        const uint code = digits.toUInt(&ok);
        if (digitsOnly && ok && code <= 0x10FFFF) {
            const char32_t ch = code;
            return QString::fromUcs4(&ch, 1);
        }
    }
    throw EConvertError(QStringLiteral("Invalid HTML encoded character (%1)").arg(ARef));
}

} // namespace

TXMLChildNodeEnumeration::Iterator::Iterator(const IXMLNode& AFirst) : FCurrentNode(AFirst), FAtEnd(AFirst.IsNull())
{
}

TXMLChildNodeEnumeration::Iterator& TXMLChildNodeEnumeration::Iterator::operator++()
{
    bool found = false;
    // Continues from the current node's next sibling. When no element follows, the iterator
    // becomes null with FAtEnd set, so it compares equal to end().
    const pugi::xml_node next = NextElement(FCurrentNode.Raw().next_sibling(), found);
    if (found) {
        FCurrentNode.MoveTo(next);
    } else {
        FCurrentNode = IXMLNode();
        FAtEnd = true;
    }
    return *this;
}

TXMLChildNodeEnumeration::Iterator TXMLChildNodeEnumeration::begin() const
{
    // With no element child, the Iterator constructor sets FAtEnd from IsNull, so begin() equals
    // end() and the loop body never runs.
    return Iterator(FNode.Wrap(NextElement(FNode.Raw().first_child())));
}

IXMLNode XMLPr::NewRoot(const QString& AName)
{
    IXMLDocument doc = TXmlNode::NewDocument();
    // The declaration is appended before the root element so that it precedes it in the document.
    pugi::xml_node decl = doc.Raw().append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    return doc.AppendElement(AName);
}

IXMLNode XMLPr::LoadRoot(const QString& AXml)
{
    TXmlParseResult result;
    IXMLDocument doc = TXmlNode::Parse(AXml, result);
    // A parse that failed only for lack of an element falls through, so FindRoot can raise the
    // "root not found" message with the text's first 100 characters.
    if (!result.Ok && !result.NoElement)
        throw Exception(result.Reason);
    IXMLNode root;
    if (!FindRoot(doc, root))
        throw Exception(QStringLiteral("XML format error: root not found!\r\r") + AXml.left(100));
    return root;
}

bool XMLPr::FindRoot(const IXMLDocument& ADoc, IXMLNode& ANode)
{
    // The root is the document's first element child; a leading declaration, comment or processing
    // instruction is skipped.
    ANode = ADoc.Wrap(NextElement(ADoc.Raw().first_child()));
    return !ANode.IsNull();
}

bool XMLPr::FindChild(const IXMLNode& ANode, const QString& AName, IXMLNode& AChild)
{
    for (pugi::xml_node c = ANode.Raw().first_child(); c; c = c.next_sibling()) {
        // Only element children are compared, and the first match wins when several share the
        // name.
        if (c.type() == pugi::node_element && XmlNameEquals(c.name(), AName, true)) {
            AChild = ANode.Wrap(c);
            return true;
        }
    }
    AChild = IXMLNode();
    return false;
}

IXMLNode XMLPr::GetChild(const IXMLNode& ANode, const QString& AName)
{
    IXMLNode child;
    if (!FindChild(ANode, AName, child))
        throw Exception(QStringLiteral("XML format error: child node with name \"%1\" not found").arg(AName));
    return child;
}

IXMLNode XMLPr::SetCDATA(const IXMLNode& ANode, const QString& AName, const QVariant& AValue)
{
    const QString text = Variant::ToStr(AValue);
    IXMLNode child;
    if (FindChild(ANode, AName, child)) {
        const pugi::xml_node only = child.Raw().first_child();
        // A lone CDATA section is updated in place. Any other content (text, several nodes,
        // elements) is removed in favour of one new section, so the child always ends with exactly
        // one section, and that section is returned.
        if (only && !only.next_sibling() && only.type() == pugi::node_cdata) {
            IXMLNode section = child.Wrap(only);
            section.SetNodeValue(text);
            return section;
        }
        child.RemoveChildren();
    } else {
        // A missing child is appended as the last child of ANode.
        child = IXMLNode(ANode).AppendElement(AName);
    }
    return child.AppendCData(text);
}

void XMLPr::GetCDATA(const IXMLNode& ANode, const QString& AName, QVariant& AValue)
{
    // Null is kept only when the child is missing. A child that exists but has no CDATA gives an
    // empty string.
    AValue = Variant::Null();
    IXMLNode child;
    if (!FindChild(ANode, AName, child))
        return;
    QByteArray text;
    for (pugi::xml_node c = child.Raw().first_child(); c; c = c.next_sibling()) {
        // All CDATA sections are concatenated and plain text children are ignored. pugixml's
        // values are UTF-8 bytes, which are converted once at the end.
        if (c.type() == pugi::node_cdata)
            text += c.value();
    }
    AValue = QString::fromUtf8(text);
}

bool XMLPr::TryGetAttr(const IXMLNode& ANode, const QString& AName, QVariant& AValue)
{
    AValue = ANode.GetAttribute(AName);
    // A present but empty attribute still counts as found; TryGetAttrText is the variant that
    // rejects empty values.
    return !Variant::IsNull(AValue);
}

QVariant XMLPr::GetAttr(const IXMLNode& ANode, const QString& AName)
{
    QVariant value;
    if (!TryGetAttr(ANode, AName, value))
        throw Exception(QStringLiteral("XMLPr: XML node \"%1\" has no attribute \"%2\"").arg(ANode.NodeName(), AName));
    return value;
}

QVariant XMLPr::GetAttrDef(const IXMLNode& ANode, const QString& AName, const QVariant& ADefault)
{
    QVariant value;
    return TryGetAttr(ANode, AName, value) ? value : ADefault;
}

bool XMLPr::TryGetAttrText(const IXMLNode& ANode, const QString& AName, QString& AText)
{
    return TryGetAttrStr(ANode, AName, AText) && !AText.isEmpty();
}

bool XMLPr::TryGetChildValue(const IXMLNode& ANode, const QString& AName, QVariant& AValue)
{
    IXMLNode child;
    if (!FindChild(ANode, AName, child)) {
        AValue = Variant::Null();
        return false;
    }
    // The value of a text-only element: its single text or CDATA child, empty when it has none.
    const pugi::xml_node first = child.Raw().first_child();
    // An empty element such as "<a/>" is found and yields an empty string.
    if (!first) {
        AValue = QString();
        return true;
    }
    // Mixed or nested content such as "<a>x<b/></a>" raises rather than returning part of the
    // text.
    if (first.next_sibling() || (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata))
        throw Exception(QStringLiteral("Element \"%1\" does not contain a single text node").arg(child.NodeName()));
    AValue = child.Wrap(first).NodeValue();
    return true;
}

bool XMLPr::TryGetChildValueStr(const IXMLNode& ANode, const QString& AName, QString& AText)
{
    QVariant value;
    const bool found = TryGetChildValue(ANode, AName, value);
    AText = Variant::ToStr(value);
    return found;
}

TXMLChildNodeEnumeration XMLPr::ChildElements(const IXMLNode& ANode)
{
    return TXMLChildNodeEnumeration{ANode};
}

void XMLPr::ReadText(const QString& AText, qsizetype& APos, QString& AValue)
{
    static const QString CDataOpen = QStringLiteral("<![CDATA[");
    static const QString CDataClose = QStringLiteral("]]>");
    const qsizetype n = AText.size();
    // Stops at the end of the text or on a "<" that does not open CDATA, leaving APos on it so the
    // caller can check what follows.
    while (APos < n) {
        const QChar c = AText[APos];
        if (c == u'<') {
            if (QStringView(AText).mid(APos, CDataOpen.size()) != CDataOpen)
                return;
            const qsizetype start = APos + CDataOpen.size();
            const qsizetype close = AText.indexOf(CDataClose, start);
            if (close < 0)
                InvalidFormat();
            // CDATA content is copied verbatim with no reference decoding: "<![CDATA[a&b]]>"
            // appends "a&b".
            AValue.append(QStringView(AText).mid(start, close - start));
            APos = close + CDataClose.size();
        } else if (c == u'&') {
            // A reference runs to the next ";" anywhere after it. For example, "&lt;x" takes
            // "&lt;", appends "<" and resumes at "x".
            const qsizetype semi = AText.indexOf(u';', APos);
            if (semi < 0)
                InvalidFormat();
            AValue.append(DecodeReference(QStringView(AText).mid(APos, semi - APos + 1)));
            APos = semi + 1;
        } else {
            AValue.append(c);
            ++APos;
        }
    }
}

bool XMLPr::TryExtractVal(const QString& AText, const QString& AStartMark, const QString& AEndMark, QString& AValue)
{
    AValue.clear();
    // The end mark is searched only after the start mark, so the value ends at the nearest end
    // mark. For example "<id>42</id>" with the marks "<id>" and "</id>" gives "42".
    const qsizetype start = AText.indexOf(AStartMark);
    if (start < 0)
        return false;
    const qsizetype from = start + AStartMark.size();
    const qsizetype end = AText.indexOf(AEndMark, from);
    if (end < 0)
        return false;
    AValue = AText.mid(from, end - from);
    return true;
}

QString XMLPr::ExtractVal(const QString& AText, const QString& AStartMark, const QString& AEndMark)
{
    QString value;
    if (!TryExtractVal(AText, AStartMark, AEndMark, value))
        throw Exception(QStringLiteral("XMLPr.ExtractVal:\rXML format error!"));
    return value;
}

int XMLPr::ExtractIntVal(const QString& AText, const QString& AStartMark, const QString& AEndMark)
{
    return StrToInt(ExtractVal(AText, AStartMark, AEndMark));
}

bool XMLPr::ExtractCDATA(const QString& AText, const QString& ATagName, QString& AValue)
{
    AValue.clear();
    const QString opening = QLatin1Char('<') + ATagName + QLatin1Char('>');
    const QString closing = QStringLiteral("</") + ATagName + QLatin1Char('>');
    // The CDATA opener must follow the tag immediately. A tag with attributes or white space
    // before the section is not found, and the function returns false.
    const qsizetype found = AText.indexOf(opening + QStringLiteral("<![CDATA["));
    if (found < 0)
        return false;
    // The read starts at "<![CDATA[" itself, so ReadText consumes the section and any text or
    // further sections after it.
    qsizetype pos = found + opening.size();
    ReadText(AText, pos, AValue);
    // ReadText stopped on a "<", which must open the closing tag. For example
    // "<t><![CDATA[x]]><b/></t>" raises.
    if (QStringView(AText).mid(pos, closing.size()) != closing)
        InvalidFormat();
    return true;
}
