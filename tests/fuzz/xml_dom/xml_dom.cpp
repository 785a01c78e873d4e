// The DOM-style XML layer: loading, the navigation the engines use, CDATA reading, Base64 text,
// and the markup a loaded document writes back, which must load again to the same markup.

#include "../FuzzInput.h"

#include "common/XmlConformance.h"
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
    // The one-pass conversion and check gives what the conversion and the check give apart.
    QByteArray utf8;
    const TXmlViolation together = ToUtf8AndFindXmlViolation(text, utf8);
    FUZZ_CHECK(utf8 == text.toUtf8());
    const TXmlViolation apart = FindXmlViolation(std::string_view(utf8.constData(), size_t(utf8.size())));
    FUZZ_CHECK(together.Found == apart.Found && together.Offset == apart.Offset &&
               std::string_view(together.Reason) == apart.Reason);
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
    // The quick path for large replies never lets through what the full scan refuses.
    FUZZ_CHECK(!FindXmlViolationByFullScanForTesting(std::string_view(utf8.constData(), size_t(utf8.size()))).Found);
    Walk(root, 0);
    GetElementCDATA(root, QStringLiteral("MESSAGE"));
    FindChildElement(root, QStringLiteral("IGNORE_PARAMS"));
    const QString markup = root.Xml();
    const IXMLDOMElement again = LoadXMLElement(markup, false);
    FUZZ_CHECK(!again.IsNull());
    FUZZ_CHECK(again.Xml() == markup);
    return 0;
}
