/*
 * Reads the resource list XML with pugixml into named resources, each with a required flag and
 * path masks, and keeps the unchanged text for clients. Load takes either a file or the built-in
 * text, and both go through Parse. Find looks a resource up by name, ignoring case.
 */
#include "tools/appserver/ResourceList.h"

#include "common/AppGlobals.h"
#include "common/BuiltInResourceList.h"
#include "platform/Exceptions.h"

#include <QFile>

#include <pugixml.hpp>

namespace {

// Returns the first element child whose tag matches without regard to case, or a null node. A null
// node has no children, so a missing container yields no entries instead of an error.
pugi::xml_node ChildIgnoringCase(pugi::xml_node AParent, const char* AName)
{
    const QString name = QString::fromLatin1(AName);
    for (pugi::xml_node child : AParent.children()) {
        if (child.type() == pugi::node_element && name.compare(QString::fromUtf8(child.name()), Qt::CaseInsensitive) == 0)
            return child;
    }
    return {};
}

} // namespace

TResourceList TResourceList::Parse(const QString& AText)
{
    TResourceList list;
    // The text is kept exactly as given: it is what clients receive and what the signed manifest
    // embeds.
    list.Text = AText;
    pugi::xml_document doc;
    // The QString is turned into UTF-8 and parsed as UTF-8, so the bytes and the encoding pugixml
    // assumes agree.
    const QByteArray bytes = AText.toUtf8();
    const pugi::xml_parse_result parsed = doc.load_buffer(bytes.constData(), size_t(bytes.size()),
        pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        throw EConvertError(QStringLiteral("Resource list: %1 at offset %2")
                .arg(QString::fromUtf8(parsed.description()))
                .arg(parsed.offset));
    const pugi::xml_node root = doc.document_element();
    if (!root)
        throw EConvertError(QStringLiteral("Resource list: root not found"));
    // Only the container tags ignore case. NAME, REQUIRED and PATH are matched exactly, and every
    // element child of the container counts as a resource, whatever its tag.
    const pugi::xml_node container = ChildIgnoringCase(root, "RESOURCE");
    for (pugi::xml_node entry : container.children()) {
        if (entry.type() != pugi::node_element)
            continue;
        TResource resource;
        resource.Name = QString::fromUtf8(entry.attribute("NAME").value());
        if (resource.Name.isEmpty())
            throw EConvertError(QStringLiteral("Resource list: a resource without NAME"));
        // Only the exact value "1" marks a resource required; "true" or an absent attribute gives
        // false.
        resource.Required = QString::fromUtf8(entry.attribute("REQUIRED").value()) == QLatin1String("1");
        for (pugi::xml_node item : ChildIgnoringCase(entry, "ITEM").children()) {
            // Items with an empty or missing PATH are skipped. A resource with no ITEM container
            // ends up with no masks.
            if (item.type() == pugi::node_element && *item.attribute("PATH").value())
                resource.Masks.append(QString::fromUtf8(item.attribute("PATH").value()));
        }
        list.Resources.push_back(std::move(resource));
    }
    return list;
}

TResourceList TResourceList::BuiltIn()
{
    return Parse(BuiltInResourceList(ClientExeName));
}

TResourceList TResourceList::Load(const QString& AFileName)
{
    if (AFileName.isEmpty())
        return BuiltIn();
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EConvertError(QStringLiteral("--resources: cannot read \"%1\": %2").arg(AFileName, file.errorString()));
    // The file's bytes are decoded as UTF-8 before parsing.
    return Parse(QString::fromUtf8(file.readAll()));
}

const TResource* TResourceList::Find(const QString& AName) const
{
    // Returns the first match in list order, so a later resource with the same name ignoring case
    // is never found. The pointer stays valid only while Resources is not changed.
    for (const TResource& resource : Resources) {
        if (resource.Name.compare(AName, Qt::CaseInsensitive) == 0)
            return &resource;
    }
    return nullptr;
}
