/*
 * Strips warnings and hints out of a reply. ParseResult loads the text and hands each part element
 * to ProcessElement, which gathers the texts through two TNotes objects and removes the notes from
 * the document; NodeText flattens one note to text. ExecResult adds the dialogs, and ResultXML
 * returns what is left of the reply as XML.
 */
#include "server/ExecXMLResult.h"

#include "common/DialogFrontEnd.h"
#include "common/ENError.h"

namespace {

// The text of a child node of "WARNINGS" or "HINTS": its value, or for an element every text
// inside it, in document order. Walked without recursion: the element comes from the server.
QString NodeText(const IXMLDOMNode& ANode)
{
    // A text or CDATA node gives its own value.
    if (!ANode.IsElement())
        return ANode.NodeValue();
    QString text;
    const pugi::xml_node root = ANode.Raw();
    pugi::xml_node node = root.first_child();
    while (node) {
        // Depth-first: an element with children is entered before anything else; an empty one adds
        // nothing.
        if (node.type() == pugi::node_element && node.first_child()) {
            node = node.first_child();
            continue;
        }
        // For <W><B>x<I>y</I></B>z</W> the walk adds x, y, then z: "xyz".
        if (node.type() != pugi::node_element)
            text += QString::fromUtf8(node.value());
        // Climbs out of finished elements until one has a next sibling; reaching the given element
        // ends the walk, so it never leaves it.
        while (node != root && !node.next_sibling())
            node = node.parent();
        if (node == root)
            break;
        node = node.next_sibling();
    }
    return text;
}

struct TNotes {
    QString Text;
    // Shared by all Collect calls on this object, so numbering runs on across all parts.
    int Counter = 1;

    void Collect(const IXMLDOMNode& AElement)
    {
        // Decided per element: a WARNINGS with children a and b, then one with only c, gives "1.
        // a", "2. b", "c".
        const bool numbered = AElement.ChildCount() > 1;
        for (IXMLDOMNode child = AElement.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
            if (numbered)
                Text += QString::number(Counter++) + QStringLiteral(". ");
            Text += NodeText(child) + QStringLiteral("\r\n");
        }
    }
};

void ProcessElement(IXMLDOMElement AElement, TNotes& AWarnings, TNotes& AHints)
{
    IXMLDOMNode lastWarnings, lastHints;
    for (IXMLDOMNode child = AElement.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
        if (!child.IsElement())
            continue;
        if (child.NameEqualsIgnoreCase(u"WARNINGS")) {
            AWarnings.Collect(child);
            lastWarnings = child;
        } else if (child.NameEqualsIgnoreCase(u"HINTS")) {
            AHints.Collect(child);
            lastHints = child;
        }
    }
    if (!lastWarnings.IsNull())
        AElement.RemoveChild(lastWarnings);
    if (!lastHints.IsNull())
        AElement.RemoveChild(lastHints);
}

} // namespace

void ParseResult(const QString& AText, QString& AWarnings, QString& AHints, IXMLDOMNode& ADoc)
{
    AWarnings.clear();
    AHints.clear();
    if (AText.isEmpty()) {
        ADoc = TXmlNode::NewDocument();
        return;
    }
    const IXMLDOMElement root = LoadXMLElement(AText, true);
    ADoc = root.OwnerDocument();
    TNotes warnings, hints;
    // Any other root is the single part: a document's root has no element siblings.
    IXMLDOMElement element = root.NameEqualsIgnoreCase(u"TASK") ? FirstChildElement(root) : root;
    // Blanks or comments between the parts of a multi-request are no parts.
    for (IXMLDOMNode node = element; !node.IsNull(); node = node.NextSibling())
        if (node.IsElement())
            ProcessElement(node, warnings, hints);
    AWarnings = warnings.Text;
    AHints = hints.Text;
}

void ShowResultMessages(const QString& AWarnings, const QString& AHints)
{
    if (!AWarnings.isEmpty())
        ShowWarningDlg(AWarnings, {TMsgDlgBtn::mbOK});
    if (!AHints.isEmpty())
        ShowInformationDlg(AHints, {TMsgDlgBtn::mbOK});
}

void ExecResult(const QString& AText, IXMLDOMNode& ADoc)
{
    QString warnings, hints;
    ParseResult(AText, warnings, hints, ADoc);
    if (!warnings.isEmpty() || !hints.isEmpty())
        ShowResultMessages(warnings, hints);
}

QString ResultXML(const QString& AText)
{
    IXMLDOMNode doc;
    ExecResult(AText, doc);
    return doc.Xml();
}
