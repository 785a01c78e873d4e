/*
 * Builds the METADATA markup for a provider. Every column is listed under fields, numeric columns
 * are also listed under header, and all but binary columns are listed under params. The result is
 * returned as the root element's markup.
 */
#include "tools/appserver/ProviderMetadata.h"

#include "tools/appserver/ProviderSchema.h"
#include "tools/appserver/XmlText.h"

#include <pugixml.hpp>

namespace {

// type is the integer value of the column's data type, followed by the column name, its length and
// its scale.
void AddField(pugi::xml_node AList, const TProviderColumn& AColumn)
{
    pugi::xml_node field = AList.append_child("field");
    field.append_attribute("type").set_value(int(AColumn.Type.Type));
    field.append_attribute("name").set_value(AColumn.Name.c_str());
    field.append_attribute("len").set_value(AColumn.Type.Length);
    field.append_attribute("scale").set_value(AColumn.Type.Scale);
}

} // namespace

std::string ProviderMetadataMarkup(const TProvider& AProvider)
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("METADATA");
    root.append_attribute("provider").set_value(AProvider.Name.c_str());
    pugi::xml_node fields = root.append_child("fields");
    pugi::xml_node header = root.append_child("header");
    pugi::xml_node params = root.append_child("params");
    // Each list keeps the provider's column order.
    for (const TProviderColumn& column : AProvider.Columns) {
        AddField(fields, column);
        if (IsNumeric(column.Type.Type))
            AddField(header, column);
        if (column.Type.Type != TNDataType::Binary)
            AddField(params, column);
    }
    return ElementMarkup(root);
}
