#pragma once
// The DOM-style XML operations: element-level helpers used by the update engines, the settings
// window, the server-result processing and ENError. An absent node is the null TXmlNode.
// Failures raise the root Exception class with fixed messages, so callers can wrap them.

#include "common/XmlNode.h"

#include <QString>

using IXMLDOMNode = TXmlNode;
using IXMLDOMElement = TXmlNode;

// The document element of the parsed text. A text that does not parse, or has no element,
// gives the null node, or with ARaise raises "Error loading XML:" + CR LF + the parser's reason.
IXMLDOMElement LoadXMLElement(const QString& AText, bool ARaise);

// First direct child element whose name equals AName exactly (case-sensitive).
IXMLDOMElement FindChildElement(const IXMLDOMElement& AElement, const QString& AName);
IXMLDOMElement FirstChildElement(const IXMLDOMElement& AElement);
// The next following sibling element with the same name as ANode.
IXMLDOMElement NextSiblingElement(const IXMLDOMNode& ANode);

// The concatenated text of the node's direct CDATA-section children; plain text, comments and
// child elements contribute nothing.
QString GetCDATAText(const IXMLDOMNode& ANode);
// The CDATA text of the first element named ATagName anywhere below AElement (document order);
// empty when there is none.
QString GetElementCDATA(const IXMLDOMElement& AElement, const QString& ATagName);

// "&#13;" is dropped, "&#10;" becomes CR LF (ACrLf) or LF. Returns the input itself, without
// allocating, when it holds neither reference.
QString DecodeLineBreakRefs(const QString& AText, bool ACrLf);
