#pragma once
// An Ed25519 key pair made by the openssl command-line tool, as a publisher makes it: the
// private key's PEM file (mode 0600) and the public key as a client's "UpdateSigningKey"
// holds it (the body of its PEM file on one line). Also runs appserver's signing step.

#include <QString>
#include <QStringList>

class PublisherKey {
public:
    // Makes the key in AFolder under the given file name; throws std::runtime_error when
    // openssl fails.
    PublisherKey(const QString& AFolder, const QString& AName = QStringLiteral("publisher.pem"));

    const QString& PrivateKeyFile() const { return FPrivateKeyFile; }
    const QString& PublicKeyBase64() const { return FPublicKey; }

private:
    QString FPrivateKeyFile;
    QString FPublicKey;
};

// Runs "appserver --sign-folder AFolder --key AKeyFile" with AExtra; its exit status, and its
// output in AOutput when given.
int RunSigningStep(const QString& AFolder, const QString& AKeyFile, const QStringList& AExtra = {},
    QString* AOutput = nullptr);

// Runs openssl with the arguments and AInput on standard input; its standard output. Throws
// std::runtime_error when it fails.
QByteArray RunOpenssl(const QStringList& AArguments, const QByteArray& AInput = QByteArray());
