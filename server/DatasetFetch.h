#pragma once
// The text forms of the dataset fetch ("DATASETFETCH" / "fetch"): the list encoding of the
// request's list attributes, the reading of the reply without parsing it as a document, and
// the split of its payloads into string arrays. Plain functions, no I/O.

#include "common/Currency.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

using TNStringArray = QStringList;
// Values of a fetched chunk indexed [field][row].
using TNStringMatrix = QList<QStringList>;

// "emptyArray" for an Empty or Null value and for an array without elements; otherwise the text
// of each element with every line feed, ";" and "\" preceded by "\", joined by ";". A value
// that is not an array is a list of one element.
QString EncodeFetchList(const QVariant& AValue);

// Splits a payload: values end at ";", rows at a line feed, carriage returns are ignored and
// "\" makes the next character literal. A value is stored only when its ";" or line feed is
// read; values beyond the announced size are dropped.
TNStringMatrix SplitFetchRows(const QString& APayload, int AFieldCount, int ARowCount);
TNStringArray SplitFetchList(const QString& APayload, int ACount);

struct TNFetchReply {
    int recordCount = 0;
    int fieldCount = 0;
    int rowCount = 0;
    int headerCount = 0;
    int deletedCount = 0;
    TCurrency dataVersion;
    bool finished = false;
    TNStringMatrix Result;
    TNStringArray Header;
    TNStringArray Deleted;
};

// Reads a fetch reply: each attribute is the text between the first `name="` and the next
// double quote (a missing one raises "XMLPr.ExtractVal:" CR "XML format error!", a count that
// is not a number or a negative count the conversion error); the payloads of "RESULT", "HEADER"
// and "DELETED" are the CDATA after their opening tag (XMLPr::ExtractCDATA: "Invalid XML
// format" when broken). A missing payload gives arrays of the announced size holding empty
// texts. Announced sizes beyond the length of AText raise the conversion error before any
// array is made: a reply cannot hold that many values.
TNFetchReply ReadFetchReply(const QString& AText);
