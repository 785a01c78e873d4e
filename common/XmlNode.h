#pragma once
// One XML node over pugixml, shared by both XML layers of the program (the DOM-style functions
// of XmlDom.h and XMLPr). A node holds a reference to its document, so a node keeps the whole
// document alive after the code that loaded it has let go; copies are cheap handles.
// A default-constructed node is the absent node.
//
// Parsing never expands entities declared in a DOCTYPE and never reads anything from outside the
// given text: only the five predefined entities and character references are decoded.
//
// Not thread-safe: a document and its nodes belong to one thread at a time.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <pugixml.hpp>

#include <memory>

// The deepest nesting of elements a parsed text may have; a deeper one is refused as not
// well-formed, so that no walk of a document from outside needs more stack than this allows.
constexpr int MaxXmlDepth = 1000;

struct TXmlParseResult {
    bool Ok = false;
    // Well-formed so far but without any element (an empty text, a comment alone).
    bool NoElement = false;
    // The parser's reason with its place ("<reason> at offset <n>"); empty when Ok.
    QString Reason;
};

enum class TXmlNodeType { ntNone, ntDocument, ntElement, ntText, ntCData, ntComment, ntProcessingInstr, ntDeclaration, ntDocType };

class TXmlNode {
public:
    TXmlNode() = default;

    // A new empty document (the document node itself).
    static TXmlNode NewDocument();
    // Parses the text into a new document. On a parse error (elements nested deeper than
    // MaxXmlDepth included) the result tells why and the returned document may hold the part
    // read before the error.
    static TXmlNode Parse(const QString& AText, TXmlParseResult& AResult);

    bool IsNull() const { return !FNode; }
    explicit operator bool() const { return !IsNull(); }
    bool operator==(const TXmlNode& AOther) const { return FNode == AOther.FNode; }

    TXmlNodeType NodeType() const;
    bool IsElement() const { return FNode.type() == pugi::node_element; }
    // The element's tag name; "#text", "#cdata-section", "#comment", "#document" otherwise.
    QString NodeName() const;
    bool NameEquals(QStringView AName) const;
    // ASCII letters compared without regard to case, everything else exactly.
    bool NameEqualsIgnoreCase(QStringView AName) const;
    // The value of a text, CDATA, comment or processing-instruction node; empty for elements.
    QString NodeValue() const;
    void SetNodeValue(const QString& AValue);

    TXmlNode OwnerDocument() const;
    TXmlNode DocumentElement() const;
    TXmlNode ParentNode() const { return Wrap(FNode.parent()); }
    TXmlNode FirstChild() const { return Wrap(FNode.first_child()); }
    TXmlNode LastChild() const { return Wrap(FNode.last_child()); }
    TXmlNode NextSibling() const { return Wrap(FNode.next_sibling()); }
    int ChildCount() const;

    TXmlNode AppendElement(const QString& AName);
    TXmlNode AppendCData(const QString& AValue);
    TXmlNode AppendText(const QString& AValue);
    void RemoveChild(const TXmlNode& AChild);
    void RemoveChildren();

    // An absent attribute is Null; a present one is its text.
    QVariant GetAttribute(QStringView AName) const;
    bool HasAttribute(QStringView AName) const;
    // The attribute's text into AText (its buffer reused when it can be); false when absent,
    // leaving AText empty.
    bool TryGetAttributeText(QStringView AName, QString& AText) const;
    // A new attribute goes after the existing ones; an existing one keeps its place.
    void SetAttribute(const QString& AName, const QString& AValue);

    // The markup of this node alone, without an XML declaration. Text is escaped so any parser
    // reads back the same value: in text "&", "<", ">" and carriage return, and every character
    // of a text of white space alone (which parsers would drop); in attribute values also the
    // double quote, tab and line feed. A CDATA section holding "]]>" is split in two.
    QString Xml() const;

    // The element's text content read with the data type "bin.base64": false when the element
    // has no text; raises Exception on text that is not Base64.
    bool TryGetBase64Value(QByteArray& AValue) const;

    pugi::xml_node Raw() const { return FNode; }
    // A handle to another node of the same document.
    TXmlNode Wrap(pugi::xml_node ANode) const;
    // Makes this handle point at another node, not the null one, of the same document (no
    // reference counting).
    void MoveTo(pugi::xml_node ANode)
    {
        FNode = ANode;
        FAttributeHint = pugi::xml_attribute();
    }

    struct TDocData;

private:
    TXmlNode(std::shared_ptr<TDocData> ADoc, pugi::xml_node ANode);

    std::shared_ptr<TDocData> FDoc;
    pugi::xml_node FNode;
    // The attribute after the one found last on this node: a reader asks for the attributes of
    // a file list's entries in the order they are written, so the next one is found with one
    // comparison instead of a walk from the first. Always an attribute of FNode or null; this
    // program never removes an attribute from a node.
    mutable pugi::xml_attribute FAttributeHint;
};

// Compares an element or attribute name held by pugixml (UTF-8) with a text, exactly or
// ignoring the case of ASCII letters, without allocating for ASCII names.
bool XmlNameEquals(const char* AUtf8, QStringView AName, bool AIgnoreAsciiCase = false);
