#pragma once
// Certificate logins: a client certificate is trusted when a configured authority issued it
// (chain and validity checked with OpenSSL), and a login with it succeeds when the phrase it
// signed verifies with the certificate's public key and the certificate is mapped to a user.
//
// Encodings on the wire: the certificate ("cert", "CERTIFICATE") is its DER form in Base64;
// "SIGNEDPHRASE" is the Base64 of the signature over the UTF-8 bytes of "KEYPHRASE" with
// SHA-256 (RSA PKCS #1 v1.5 or ECDSA, as the certificate's key is); "CERTSN" is the
// certificate's serial number in hexadecimal (any case), "CERTISSUERSN" is not checked.
//
// Thread-safe after construction (read only).

#include <QHash>
#include <QString>

#include <memory>

class TCertificateLogin {
public:
    // AAuthorityFile: PEM certificates of the trusted authorities (empty: certificate logins
    // are refused as not configured). AUsers: serial number (upper-case hex) -> login.
    TCertificateLogin(const QString& AAuthorityFile, const QHash<QString, QString>& AUsers);
    ~TCertificateLogin();

    bool Configured() const;
    // Raises EServerFault unless the certificate is trusted; returns its serial number in
    // upper-case hexadecimal.
    QString VerifyCertificate(const QString& ABase64Der) const;
    // The whole login check; returns the user's login.
    QString Login(const QString& ABase64Der, const QString& AKeyPhrase, const QString& ASignedPhrase,
        const QString& ACertSN) const;
    // The user a serial number is mapped to; empty when none.
    QString UserOfSerial(const QString& ASerial) const;

private:
    struct TStore;
    std::unique_ptr<TStore> FStore;
    QHash<QString, QString> FUsers;
};
