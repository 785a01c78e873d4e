/*
 * Builds the three field lists of a TNServerMetadata (Fields, Header, Params) from either of two
 * forms a transport gives: an XML document or a nested variant array. Each loader reads the three
 * groups in that order through one helper per form and replaces whatever the lists held before.
 * Every value is converted with Variant's AsInteger and AsString.
 */
#include "server/NServerMetadata.h"

#include "common/XMLPr.h"
#include "platform/Variant.h"

namespace {

// Each child node of the group, whatever its name, becomes one definition, in document order.
TNServerFieldDefs FieldsFromXML(const IXMLNode& ARoot, const QString& AGroup)
{
    TNServerFieldDefs defs;
    const IXMLNode group = XMLPr::GetChild(ARoot, AGroup);
    for (IXMLNode node = group.FirstChild(); node; node = node.NextSibling()) {
        TNServerFieldDef def;
        def.DataType = TNDataType(Variant::AsInteger(XMLPr::GetAttr(node, QStringLiteral("type"))));
        def.Name = Variant::AsString(XMLPr::GetAttr(node, QStringLiteral("name")));
        def.Length = Variant::AsInteger(XMLPr::GetAttr(node, QStringLiteral("len")));
        def.Scale = Variant::AsInteger(XMLPr::GetAttr(node, QStringLiteral("scale")));
        defs.push_back(def);
    }
    return defs;
}

TNServerFieldDefs FieldsFromVariant(const QVariant& AGroup)
{
    const QVariantList arrays = AGroup.toList();
    // An inner array that is absent reads as an empty list. A group holding only types and names
    // therefore still loads, and its lengths and scales come from null variants.
    const auto column = [&](int AIndex) { return AIndex < arrays.size() ? arrays[AIndex].toList() : QVariantList(); };
    const QVariantList types = column(0), names = column(1), lengths = column(2), scales = column(3);
    const auto at = [](const QVariantList& AList, qsizetype AIndex) {
        return AIndex < AList.size() ? AList[AIndex] : QVariant();
    };
    TNServerFieldDefs defs;
    // The names array alone sets the count. With three names and two types, the third entry's type
    // is converted from a null QVariant, and any extra types are ignored.
    for (qsizetype i = 0; i < names.size(); ++i) {
        TNServerFieldDef def;
        def.DataType = TNDataType(Variant::AsInteger(at(types, i)));
        def.Name = Variant::AsString(names[i]);
        def.Length = Variant::AsInteger(at(lengths, i));
        def.Scale = Variant::AsInteger(at(scales, i));
        defs.push_back(def);
    }
    return defs;
}

} // namespace

void TNServerMetadata::LoadFromXML(const QString& AXML)
{
    const IXMLNode root = XMLPr::LoadRoot(AXML);
    Fields = FieldsFromXML(root, QStringLiteral("fields"));
    Header = FieldsFromXML(root, QStringLiteral("header"));
    Params = FieldsFromXML(root, QStringLiteral("params"));
}

void TNServerMetadata::LoadFromVariant(const QVariant& AData)
{
    const QVariantList groups = AData.toList();
    // A group that is absent becomes an empty QVariant, whose toList is empty, so that list comes
    // out empty instead of failing.
    const auto group = [&](int AIndex) { return AIndex < groups.size() ? groups[AIndex] : QVariant(); };
    Fields = FieldsFromVariant(group(0));
    Header = FieldsFromVariant(group(1));
    Params = FieldsFromVariant(group(2));
}
