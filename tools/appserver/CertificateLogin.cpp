/*
 * Checks client certificates against an OpenSSL X509_STORE loaded from the authority file, and
 * maps certificate serial numbers to logins. Login first calls VerifyCertificate, which decodes
 * the Base64 DER and verifies the chain. It then compares the optional CERTSN, checks the SHA-256
 * signature over the UTF-8 KEYPHRASE with the certificate's public key, and finally looks up the
 * user by normalised serial. Each refusal shown raises EServerFault with AccessDenied, except the
 * not-configured case, which uses NotServed. Serials are normalised both when the user map is
 * built and on every lookup, so any spelling of a number matches.
 */
#include "tools/appserver/CertificateLogin.h"

#include "platform/Exceptions.h"
#include "tools/appserver/ServerFault.h"

#include <QFile>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace {

// Deleter that lets TX509Ptr release a certificate through X509_free.
struct TX509Free {
    void operator()(X509* A) const { X509_free(A); }
};
using TX509Ptr = std::unique_ptr<X509, TX509Free>;

EServerFault Refused(const QString& AMessage)
{
    return EServerFault(ServerCode::AccessDenied, AMessage);
}

TX509Ptr DecodeCertificate(const QString& ABase64Der)
{
    // AbortOnBase64DecodingErrors makes invalid characters fail the decode instead of being
    // skipped. An empty result is refused as well.
    const auto decoded = QByteArray::fromBase64Encoding(ABase64Der.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        throw Refused(QStringLiteral("Сертификат не передан или не в кодировке Base64"));
    const auto* data = reinterpret_cast<const unsigned char*>(decoded.decoded.constData());
    TX509Ptr cert(d2i_X509(nullptr, &data, decoded.decoded.size()));
    if (!cert)
        throw Refused(QStringLiteral("Переданные данные не являются сертификатом X.509 (DER)"));
    return cert;
}

QString SerialHex(X509* ACert)
{
    // The serial goes through a BIGNUM to get hex text. If the conversion fails, the result is an
    // empty string. Both the OpenSSL string and the BIGNUM are released before returning.
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(ACert), nullptr);
    if (!number)
        return QString();
    char* hex = BN_bn2hex(number);
    QString result = QString::fromLatin1(hex).toUpper();
    OPENSSL_free(hex);
    BN_free(number);
    return result;
}

// "0A1B" and "a1b" name the same number.
QString NormalSerial(const QString& ASerial)
{
    // Example: " 000a1b " becomes "000A1B" and then "A1B". The size check keeps one digit, so
    // "000" becomes "0" rather than empty.
    QString serial = ASerial.trimmed().toUpper();
    while (serial.size() > 1 && serial.startsWith(u'0'))
        serial.remove(0, 1);
    return serial;
}

} // namespace

struct TCertificateLogin::TStore {
    // The store is created together with TStore and freed by its destructor. A TStore exists only
    // when an authority file was given.
    X509_STORE* Store = X509_STORE_new();
    ~TStore() { X509_STORE_free(Store); }
};

TCertificateLogin::TCertificateLogin(const QString& AAuthorityFile, const QHash<QString, QString>& AUsers)
{
    // Keys are normalised on insertion. If two keys normalise to the same serial, the one inserted
    // later replaces the other, and the order depends on QHash iteration.
    for (auto it = AUsers.begin(); it != AUsers.end(); ++it)
        FUsers.insert(NormalSerial(it.key()), it.value());
    // With no authority file, FStore stays null and certificate logins are refused, but the user
    // map is still filled.
    if (AAuthorityFile.isEmpty())
        return;
    FStore = std::make_unique<TStore>();
    if (X509_STORE_load_file(FStore->Store, QFile::encodeName(AAuthorityFile).constData()) != 1)
        throw EConvertError(QStringLiteral("--cert-authority: cannot read PEM certificates from \"%1\"").arg(AAuthorityFile));
}

TCertificateLogin::~TCertificateLogin() = default;

bool TCertificateLogin::Configured() const
{
    // This is true only when an authority file was given. If that file cannot be loaded, the
    // constructor throws instead.
    return FStore != nullptr;
}

QString TCertificateLogin::VerifyCertificate(const QString& ABase64Der) const
{
    if (!FStore)
        throw EServerFault(ServerCode::NotServed, QStringLiteral("Вход по сертификату на этом сервере не настроен"));
    TX509Ptr cert = DecodeCertificate(ABase64Der);
    // The context is freed on every path: both when creation or initialisation fails and after
    // verification.
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    if (!context || X509_STORE_CTX_init(context, FStore->Store, cert.get(), nullptr) != 1) {
        X509_STORE_CTX_free(context);
        throw Refused(QStringLiteral("Не удалось проверить сертификат"));
    }
    const int verified = X509_verify_cert(context);
    // The error code lives in the context, so it is read before the context is freed.
    const int error = X509_STORE_CTX_get_error(context);
    X509_STORE_CTX_free(context);
    if (verified != 1)
        throw Refused(QStringLiteral("Сертификат не принят: %1").arg(QString::fromUtf8(X509_verify_cert_error_string(error))));
    return SerialHex(cert.get());
}

QString TCertificateLogin::Login(const QString& ABase64Der, const QString& AKeyPhrase, const QString& ASignedPhrase,
    const QString& ACertSN) const
{
    const QString serial = VerifyCertificate(ABase64Der);
    // CERTSN is optional. When present, it is compared in normalised form, so "0a1b" matches
    // "A1B".
    if (!ACertSN.isEmpty() && NormalSerial(ACertSN) != NormalSerial(serial))
        throw Refused(QStringLiteral("Серийный номер CERTSN не совпадает с номером сертификата"));
    if (AKeyPhrase.isEmpty())
        throw Refused(QStringLiteral("Не передана подписываемая фраза KEYPHRASE"));
    const auto signature = QByteArray::fromBase64Encoding(ASignedPhrase.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || signature.decoded.isEmpty())
        throw Refused(QStringLiteral("Подпись SIGNEDPHRASE не передана или не в кодировке Base64"));

    // The certificate is decoded a second time, because VerifyCertificate returns only the serial.
    // X509_get0_pubkey does not transfer ownership, so the key is not freed here.
    TX509Ptr cert = DecodeCertificate(ABase64Der);
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const QByteArray phrase = AKeyPhrase.toUtf8();
    // The && chain short-circuits: a missing key or context skips verification and counts as a bad
    // signature. EVP_MD_CTX_free accepts null.
    const bool good = key && context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.decoded.constData()),
               static_cast<size_t>(signature.decoded.size()), reinterpret_cast<const unsigned char*>(phrase.constData()),
               static_cast<size_t>(phrase.size())) == 1;
    EVP_MD_CTX_free(context);
    if (!good)
        throw Refused(QStringLiteral("Подпись фразы не соответствует ключу сертификата"));

    // A certificate that is trusted and correctly signed but mapped to no user is refused here,
    // with its serial in the message.
    const QString login = UserOfSerial(serial);
    if (login.isEmpty())
        throw Refused(QStringLiteral("Сертификат %1 не сопоставлен ни одному пользователю").arg(serial));
    return login;
}

QString TCertificateLogin::UserOfSerial(const QString& ASerial) const
{
    // QHash::value returns an empty QString for an unknown serial, which is the empty result Login
    // checks for.
    return FUsers.value(NormalSerial(ASerial));
}
