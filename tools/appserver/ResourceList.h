#pragma once
// The resource list the server publishes: named groups of path masks ("RESOURCELIST" /
// "RESOURCE" container / "RESOURCE" entries with "NAME", "CAPTION", "REQUIRED" / "ITEM"
// container / "ITEM" entries with "PATH"). Containers are found ignoring case; entries are
// every child element of their container.

#include <QString>
#include <QStringList>

#include <vector>

struct TResource {
    QString Name;
    bool Required = false;
    QStringList Masks;
};

struct TResourceList {
    QString Text; // the list as it is sent to clients
    std::vector<TResource> Resources;

    // Raises EConvertError with the parser's reason when the text is not a resource list.
    static TResourceList Parse(const QString& AText);
    // The list a client carries built in: "INI", "UPDATER", "CLIENT".
    static TResourceList BuiltIn();
    // The list of the file "--resources" names; the built-in one for an empty name.
    static TResourceList Load(const QString& AFileName);

    const TResource* Find(const QString& AName) const; // name ignoring case
};
