/*
 * Element-level DOM helpers over pugixml handles wrapped as TXmlNode. Each lookup walks pugixml's
 * child or sibling links, keeps only nodes of the wanted type and name, and returns the hit
 * through Wrap, so the result shares the caller's document. A miss gives the null node.
 */
#include "common/XmlDom.h"

#include "platform/Exceptions.h"

#include <cstring>

IXMLDOMElement LoadXMLElement(const QString& AText, bool ARaise)
{
    // A parse that fails or finds no element gives the null node, or raises when ARaise is set.
    TXmlParseResult result;
    TXmlNode doc = TXmlNode::Parse(AText, result);
    // pugixml keeps what it read before an error; a malformed text counts as no document.
    if (result.Ok)
        if (TXmlNode root = doc.DocumentElement())
            return root;
    if (!ARaise)
        return IXMLDOMElement();
    // A failure with no reason from the parser gets the short message without the CR LF.
    if (result.Reason.isEmpty())
        throw Exception(QStringLiteral("Error loading XML"));
    throw Exception(QStringLiteral("Error loading XML:\r\n") + result.Reason);
}

IXMLDOMElement FindChildElement(const IXMLDOMElement& AElement, const QString& AName)
{
    // Only direct children are searched. XmlNameEquals compares case-sensitively here because the
    // ignore-case flag is left unset.
    for (pugi::xml_node c = AElement.Raw().first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && XmlNameEquals(c.name(), AName))
            return AElement.Wrap(c);
    }
    return IXMLDOMElement();
}

IXMLDOMElement FirstChildElement(const IXMLDOMElement& AElement)
{
    for (pugi::xml_node c = AElement.Raw().first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element)
            return AElement.Wrap(c);
    }
    return IXMLDOMElement();
}

IXMLDOMElement NextSiblingElement(const IXMLDOMNode& ANode)
{
    const pugi::xml_node node = ANode.Raw();
    for (pugi::xml_node s = node.next_sibling(); s; s = s.next_sibling()) {
        // Names are compared as raw UTF-8 bytes, with no conversion to QString.
        if (s.type() == pugi::node_element && std::strcmp(s.name(), node.name()) == 0)
            return ANode.Wrap(s);
    }
    return IXMLDOMElement();
}

QString GetCDATAText(const IXMLDOMNode& ANode)
{
    QByteArray text;
    // The bytes are joined first and decoded once.
    for (pugi::xml_node c = ANode.Raw().first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_cdata)
            text += c.value();
    }
    return QString::fromUtf8(text);
}

QString GetElementCDATA(const IXMLDOMElement& AElement, const QString& ATagName)
{
    const pugi::xml_node root = AElement.Raw();
    if (!root)
        return QString();
    // Pre-order walk below the element: the descendant search of the DOM, in document order.
    pugi::xml_node cur = root.first_child();
    while (cur) {
        if (cur.type() == pugi::node_element && XmlNameEquals(cur.name(), ATagName))
            return GetCDATAText(AElement.Wrap(cur));
        // The walk goes down first, which keeps it in document order.
        if (cur.first_child()) {
            cur = cur.first_child();
            continue;
        }
        // It climbs until it finds an ancestor with a next sibling. Stopping at root keeps the
        // walk inside the subtree.
        while (cur && cur != root && !cur.next_sibling())
            cur = cur.parent();
        if (!cur || cur == root)
            break;
        cur = cur.next_sibling();
    }
    return QString();
}

QString DecodeLineBreakRefs(const QString& AText, bool ACrLf)
{
    static const QString Cr = QStringLiteral("&#13;");
    static const QString Lf = QStringLiteral("&#10;");
    const qsizetype cr = AText.indexOf(Cr);
    const qsizetype lf = AText.indexOf(Lf);
    if (cr < 0 && lf < 0)
        return AText;
    // Everything before the earlier of the two references is copied unchanged.
    const qsizetype first = cr < 0 ? lf : (lf < 0 ? cr : qMin(cr, lf));
    const qsizetype n = AText.size();
    QString result;
    result.reserve(n + n / 5);
    result.append(QStringView(AText).left(first));
    const QChar* data = AText.constData();
    for (qsizetype i = first; i < n;) {
        // Checking i + 5 <= n keeps data[i + 4] in range. For example, "a&#13;&#10;b" gives
        // "a\nb", or "a\r\nb" with ACrLf. Any other reference, such as "&#12;", is copied one
        // character at a time.
        if (data[i] == u'&' && i + 5 <= n && data[i + 1] == u'#' && data[i + 2] == u'1' && data[i + 4] == u';') {
            if (data[i + 3] == u'3') {
                i += 5;
                continue;
            }
            if (data[i + 3] == u'0') {
                if (ACrLf)
                    result.append(u'\r');
                result.append(u'\n');
                i += 5;
                continue;
            }
        }
        result.append(data[i]);
        ++i;
    }
    return result;
}
