/*
 * Turns a server fault into its reply text. A plain fault is sent as its own text. Any other fault
 * becomes "error:" followed by an ERROR element that pugixml builds, with the code as an attribute
 * and the message texts in CDATA sections.
 */
#include "tools/appserver/ServerFault.h"

#include "tools/appserver/XmlText.h"

#include <pugixml.hpp>

EServerFault::EServerFault(int ACode, const QString& AMessage)
    : Exception(AMessage)
    , Code(ACode)
{
}

EServerFault EServerFault::Plain(const QString& AText)
{
    // A plain fault carries code -1 and the same text as both message and PlainText.
    // ErrorReplyText sends PlainText unchanged.
    EServerFault fault(-1, AText);
    fault.PlainText = AText;
    return fault;
}

namespace {

void AddCData(pugi::xml_node AParent, const char* AName, const QString& AText)
{
    // CDATA lets a message contain "<" or "&" without escaping.
    AParent.append_child(AName).append_child(pugi::node_cdata).set_value(AText.toUtf8().constData());
}

} // namespace

std::string ErrorXml(const EServerFault& AFault)
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("ERROR");
    root.append_attribute("code").set_value(AFault.Code);
    AddCData(root, "MESSAGE", AFault.Message());
    if (!AFault.AlterMsg.isEmpty())
        AddCData(root, "ALTERMSG", AFault.AlterMsg);
    if (!AFault.Params.isEmpty())
        AddCData(root, "PARAMS", AFault.Params);
    // Ignore entries are written only when Ignorable is set, as IGNORE_PARAMS children inside an
    // IGNORE_PARAMS block. With the flag off, any entries are dropped.
    if (AFault.Ignorable) {
        pugi::xml_node block = root.append_child("IGNORE_PARAMS");
        for (const TIgnoreEntry& entry : AFault.IgnoreEntries) {
            pugi::xml_node item = block.append_child("IGNORE_PARAMS");
            item.append_attribute("CODE").set_value(entry.Code.toUtf8().constData());
            item.append_attribute("PARAM").set_value(entry.Param.toUtf8().constData());
        }
    }
    // Only the ERROR element is serialized, with no XML declaration before it.
    return ElementMarkup(root);
}

std::string ErrorReplyText(const EServerFault& AFault)
{
    if (!AFault.PlainText.isEmpty())
        return AFault.PlainText.toStdString();
    return "error:" + ErrorXml(AFault);
}
