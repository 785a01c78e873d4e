#pragma once
// The description of a server data provider: its fields, header fields and parameters, read
// from the XML or the variant form a transport gives.

#include "common/XmlDateTime.h"

#include <QString>
#include <QVariant>

#include <vector>

struct TNServerFieldDef {
    QString Name;
    TNDataType DataType = dtString;
    int Length = 0;
    int Scale = 0;
    bool unused = false; // never set by the client

    friend bool operator==(const TNServerFieldDef&, const TNServerFieldDef&) = default;
};

using TNServerFieldDefs = std::vector<TNServerFieldDef>;

struct TNServerMetadata {
    TNServerFieldDefs Fields;
    TNServerFieldDefs Header;
    TNServerFieldDefs Params;

    // The root's children "fields", "header" and "params" (any case; each must exist), every
    // child node of each an element with "type" (the TNDataType number), "name", "len" and
    // "scale". A missing group raises the XML routines' "child node ... not found".
    void LoadFromXML(const QString& AXML);
    // An array of three groups (fields, header, params), each an array of four arrays: types,
    // names, lengths, scales. The names array gives the number of entries.
    void LoadFromVariant(const QVariant& AData);

    friend bool operator==(const TNServerMetadata&, const TNServerMetadata&) = default;
};
