#include "common/Md5.h"

#include <QStringList>
#include <QtEndian>

#include <openssl/evp.h>

namespace {

// The library looks its implementation of a digest named by EVP_md5() up again at every use,
// which cost more than digesting a request's check value; looked up once, it is kept.
const EVP_MD* Md5Method()
{
    static const EVP_MD* const method = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return fetched != nullptr ? fetched : EVP_md5();
    }();
    return method;
}

} // namespace

QString Md5Hex(const QByteArray& AData)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(AData.constData(), size_t(AData.size()), digest, &length, Md5Method(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex().toUpper());
}

const QStringList& TrustCodeAttributes()
{
    static const QStringList names = {
        QStringLiteral("action"), QStringLiteral("ID"), QStringLiteral("VERSION"),
        QStringLiteral("DOCUMENT_ID"), QStringLiteral("DOCUMENTCLASS_ID"), QStringLiteral("ref_name"),
    };
    return names;
}

QString TrustCodeOfText(const QString& AText)
{
    QByteArray bytes(AText.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < AText.size(); ++i)
        qToLittleEndian<quint16>(AText[i].unicode(), bytes.data() + 2 * i);
    return Md5Hex(bytes);
}
