/*
 * Serializes a pugixml element as bare UTF-8 markup into a std::string, and moves attribute text
 * between pugixml and QString through UTF-8.
 */
#include "tools/appserver/XmlText.h"

#include <sstream>

namespace {

struct StringWriter : pugi::xml_writer {
    explicit StringWriter(std::string& AText) : Text(AText) {}
    std::string& Text;
    void write(const void* AData, size_t ASize) override { Text.append(static_cast<const char*>(AData), ASize); }
};

} // namespace

void AppendElementMarkup(const pugi::xml_node& AElement, std::string& AOut)
{
    StringWriter writer(AOut);
    // The raw format with no declaration writes the element alone, without line breaks. It is
    // appended after whatever AOut already holds.
    AElement.print(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
}

std::string ElementMarkup(const pugi::xml_node& AElement)
{
    std::string text;
    AppendElementMarkup(AElement, text);
    return text;
}

QString AttrText(const pugi::xml_node& AElement, const char* AName)
{
    return QString::fromUtf8(AElement.attribute(AName).value());
}

void SetAttr(pugi::xml_node AElement, const char* AName, const QString& AValue)
{
    AElement.append_attribute(AName).set_value(AValue.toUtf8().constData());
}
