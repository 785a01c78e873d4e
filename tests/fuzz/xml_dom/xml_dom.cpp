// The DOM-style XML layer: loading, the navigation the engines use, CDATA reading, Base64 text,
// and the markup a loaded document writes back, which must load again to the same markup.

#include "../FuzzInput.h"

#include "common/XmlDom.h"
#include "platform/Exceptions.h"

namespace {

void Walk(const IXMLDOMElement& AElement, int ADepth)
{
    if (ADepth > 64)
        return;
    GetCDATAText(AElement);
    QByteArray bytes;
    try {
        AElement.TryGetBase64Value(bytes);
    } catch (const Exception&) {
    }
    for (IXMLDOMElement child = FirstChildElement(AElement); !child.IsNull(); child = NextSiblingElement(child))
        Walk(child, ADepth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QString text = FuzzText(AData, ASize);
    DecodeLineBreakRefs(text, true);
    DecodeLineBreakRefs(text, false);
    IXMLDOMElement root = LoadXMLElement(text, false);
    bool raised = false;
    try {
        LoadXMLElement(text, true);
    } catch (const Exception&) {
        raised = true;
    }
    FUZZ_CHECK(raised == root.IsNull());
    if (root.IsNull())
        return 0;
    Walk(root, 0);
    GetElementCDATA(root, QStringLiteral("MESSAGE"));
    FindChildElement(root, QStringLiteral("IGNORE_PARAMS"));
    const QString markup = root.Xml();
    const IXMLDOMElement again = LoadXMLElement(markup, false);
    FUZZ_CHECK(!again.IsNull());
    FUZZ_CHECK(again.Xml() == markup);
    return 0;
}
