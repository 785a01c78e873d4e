#pragma once
// MD5 digests (RFC 1321) in the form the server protocol writes them: 32 upper-case
// hexadecimal digits.

#include <QByteArray>
#include <QString>
#include <QStringList>

QString Md5Hex(const QByteArray& AData);

// The check value "TRUST_CODE" of a task document: the element name followed by the values
// of the attributes "action", "ID", "VERSION", "DOCUMENT_ID", "DOCUMENTCLASS_ID" and
// "ref_name" (a missing one contributes nothing), as UTF-16 little-endian bytes, digested.
// AAttribute returns an attribute's value, empty when absent.
template <typename AttributeReader>
QString TrustCode(const QString& AElementName, AttributeReader AAttribute);

// The attribute names that enter the check value, in order.
const QStringList& TrustCodeAttributes();

QString TrustCodeOfText(const QString& AText);

template <typename AttributeReader>
QString TrustCode(const QString& AElementName, AttributeReader AAttribute)
{
    QString text = AElementName;
    for (const QString& name : TrustCodeAttributes())
        text += AAttribute(name);
    return TrustCodeOfText(text);
}
