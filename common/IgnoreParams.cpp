/*
 * Reads a reply's ignore parameters from XML into the list, and writes ignore_exception elements
 * into a task document.
 */
#include "common/IgnoreParams.h"

#include "platform/Variant.h"

namespace {

const QString BlockName = QStringLiteral("IGNORE_PARAMS");

} // namespace

bool TIgnoreParams::Load(const IXMLDOMElement& AData)
{
    const IXMLDOMElement block = FindChildElement(AData, BlockName);
    if (block.IsNull())
        return false;
    // Entries are the inner IGNORE_PARAMS elements of the block, walked from the first one through
    // its following siblings.
    for (IXMLDOMElement entry = FindChildElement(block, BlockName); !entry.IsNull(); entry = NextSiblingElement(entry)) {
        // Both attributes are required: a missing one is Null, which the string conversion refuses.
        const QString param = Variant::AsString(entry.GetAttribute(u"PARAM"));
        const QString code = Variant::AsString(entry.GetAttribute(u"CODE"));
        // Each entry is appended as read, in document order, duplicates included.
        append(TIgnoreParam{code, param});
    }
    return true;
}

IXMLDOMElement TIgnoreParams::AssignParam(const IXMLDOMElement& ATaskData, const QString& ACode)
{
    IXMLDOMElement element = IXMLDOMElement(ATaskData).AppendElement(QStringLiteral("ignore_exception"));
    element.SetAttribute(QStringLiteral("id"), ACode);
    return element;
}

IXMLDOMElement TIgnoreParams::AssignParam(const IXMLDOMElement& ATaskData, const QString& ACode, const QString& AParam)
{
    // The two-argument overload builds the element; this one only adds "param" to it.
    IXMLDOMElement element = AssignParam(ATaskData, ACode);
    element.SetAttribute(QStringLiteral("param"), AParam);
    return element;
}
