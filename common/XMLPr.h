#pragma once
// XMLPr: node operations over documents (creating, loading, children, attributes, CDATA
// content, child enumeration) and textual extractors that read one value out of a large raw
// reply without building a document. Every failure raises the root Exception class.
//
// Attribute values are Variants: a present attribute is its text, an absent one is Null.

#include "common/XmlNode.h"

#include <QString>
#include <QVariant>

using IXMLNode = TXmlNode;
using IXMLDocument = TXmlNode;

// Child elements of a node for a range-for loop. Non-element children are skipped; the list is
// walked live, so children appended during the loop are visited too.
struct TXMLChildNodeEnumeration {
    IXMLNode FNode;

    class Iterator {
    public:
        Iterator() = default;
        explicit Iterator(const IXMLNode& AFirst);
        const IXMLNode& operator*() const { return FCurrentNode; }
        const IXMLNode* operator->() const { return &FCurrentNode; }
        Iterator& operator++();
        // The end test of every step of a loop is answered without asking the parser.
        bool operator==(const Iterator& AOther) const
        {
            return FAtEnd == AOther.FAtEnd && (FAtEnd || FCurrentNode == AOther.FCurrentNode);
        }

    private:
        IXMLNode FCurrentNode;
        bool FAtEnd = true;
    };

    Iterator begin() const;
    Iterator end() const { return Iterator(); }
};

class XMLPr {
public:
    // A new document (version "1.0") with one root element; returns the root.
    static IXMLNode NewRoot(const QString& AName);
    // Parses the text and returns its root. A parse error raises the parser's reason; a text
    // without an element raises "XML format error: root not found!" + CR CR + its first 100
    // characters.
    static IXMLNode LoadRoot(const QString& AXml);
    static bool FindRoot(const IXMLDocument& ADoc, IXMLNode& ANode);

    // First direct child element named AName, ASCII case ignored.
    static bool FindChild(const IXMLNode& ANode, const QString& AName, IXMLNode& AChild);
    static IXMLNode GetChild(const IXMLNode& ANode, const QString& AName);

    // Makes the child AName hold exactly one CDATA section with the value; returns the section.
    static IXMLNode SetCDATA(const IXMLNode& ANode, const QString& AName, const QVariant& AValue);
    // The child's CDATA text, or Null when there is no such child.
    static void GetCDATA(const IXMLNode& ANode, const QString& AName, QVariant& AValue);

    static bool TryGetAttr(const IXMLNode& ANode, const QString& AName, QVariant& AValue);
    static bool TryGetAttrStr(const IXMLNode& ANode, const QString& AName, QString& AText)
    {
        return ANode.TryGetAttributeText(AName, AText);
    }
    static QVariant GetAttr(const IXMLNode& ANode, const QString& AName);
    static QVariant GetAttrDef(const IXMLNode& ANode, const QString& AName, const QVariant& ADefault);
    // True only when the attribute is present and not empty.
    static bool TryGetAttrText(const IXMLNode& ANode, const QString& AName, QString& AText);
    static bool TryGetChildValue(const IXMLNode& ANode, const QString& AName, QVariant& AValue);
    static bool TryGetChildValueStr(const IXMLNode& ANode, const QString& AName, QString& AText);

    static TXMLChildNodeEnumeration ChildElements(const IXMLNode& ANode);

    // Reads character data of raw XML text from APos (zero-based) and appends it to AValue:
    // CDATA sections literally, "&amp;", "&lt;", "&gt;", "&quot;" and "&#n;" decoded; stops at
    // any other "<". Raises "Invalid XML format" on an unclosed section or reference.
    static void ReadText(const QString& AText, qsizetype& APos, QString& AValue);
    static bool TryExtractVal(const QString& AText, const QString& AStartMark, const QString& AEndMark,
                              QString& AValue);
    static QString ExtractVal(const QString& AText, const QString& AStartMark, const QString& AEndMark);
    static int ExtractIntVal(const QString& AText, const QString& AStartMark, const QString& AEndMark);
    // The CDATA value of "<tag><![CDATA[..." found textually.
    static bool ExtractCDATA(const QString& AText, const QString& ATagName, QString& AValue);
};
