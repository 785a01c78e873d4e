#pragma once
// Ignore parameters of a server error: pairs of an error code and a parameter value with which
// a request can be sent again so that the server skips that error.

#include "common/XmlDom.h"

#include <QList>
#include <QString>

struct TIgnoreParam {
    QString Code;
    QString Param;

    bool operator==(const TIgnoreParam&) const = default;
};

// In insertion order; duplicates allowed.
class TIgnoreParams : public QList<TIgnoreParam> {
public:
    // Reads the block <IGNORE_PARAMS><IGNORE_PARAMS CODE=".." PARAM=".."/>...</IGNORE_PARAMS>
    // that is a direct child of AData (names exact). False when there is no block; true also
    // for an empty one. An inner entry without "CODE" or "PARAM" raises EConvertError.
    bool Load(const IXMLDOMElement& AData);

    // Appends <ignore_exception id="ACode" [param="AParam"]/> as the last child of ATaskData.
    static IXMLDOMElement AssignParam(const IXMLDOMElement& ATaskData, const QString& ACode);
    static IXMLDOMElement AssignParam(const IXMLDOMElement& ATaskData, const QString& ACode, const QString& AParam);
};
