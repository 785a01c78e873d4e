// XMLPr: loading a root, children by name, attributes, CDATA and text values, the child
// enumeration, and the textual extractors that read one value out of a raw reply.

#include "../FuzzInput.h"

#include "common/XMLPr.h"
#include "platform/Exceptions.h"

namespace {

// Runs each attribute, CDATA and child-value reader on the node, then recurses into the child
// elements. Depths 0 to 64 are visited and anything deeper is skipped, so a deeply nested input
// cannot exhaust the stack. Only TryGetChildValueStr is guarded here; anything the other readers
// raise goes to the caller's catch around LoadRoot and ends the walk.
void Walk(const IXMLNode& ANode, int ADepth)
{
    if (ADepth > 64)
        return;
    QString text;
    QVariant value;
    XMLPr::TryGetAttrStr(ANode, QStringLiteral("NAME"), text);
    XMLPr::TryGetAttrText(ANode, QStringLiteral("action"), text);
    XMLPr::GetAttrDef(ANode, QStringLiteral("CRC"), QVariant());
    XMLPr::GetCDATA(ANode, QStringLiteral("FILE"), value);
    try {
        XMLPr::TryGetChildValueStr(ANode, QStringLiteral("FILE"), text);
    } catch (const Exception&) {
    }
    for (const IXMLNode& child : XMLPr::ChildElements(ANode))
        Walk(child, ADepth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QString text = FuzzText(AData, ASize);
    try {
        Walk(XMLPr::LoadRoot(text), 0);
    } catch (const Exception&) {
    }
    QString value;
    try {
        XMLPr::ExtractCDATA(text, QStringLiteral("MESSAGE"), value);
    } catch (const Exception&) {
    }
    try {
        XMLPr::ExtractIntVal(text, QStringLiteral("code=\""), QStringLiteral("\""));
    } catch (const Exception&) {
    }
    // Tries start offsets 0, 7, 14 and so on up to 63, so at most ten reads, each on a fresh
    // cursor copied from pos.
    for (qsizetype pos = 0; pos < text.size() && pos < 64; pos += 7) {
        qsizetype at = pos;
        QString read;
        try {
            XMLPr::ReadText(text, at, read);
        } catch (const Exception&) {
        }
        // This sits outside the try, so the cursor must stay between its start and the end of the
        // text even when ReadText raises partway.
        FUZZ_CHECK(at >= pos && at <= text.size());
    }
    return 0;
}
