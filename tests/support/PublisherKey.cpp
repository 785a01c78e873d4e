/*
 * Drives external tools for signing tests. RunOpenssl runs the openssl command with input on
 * standard input and returns its output or throws. PublisherKey uses it to create an Ed25519
 * private key file and to derive the one-line base64 public key. RunSigningStep runs the appserver
 * executable's folder-signing mode with a key file and reports the exit status.
 */
#include "support/PublisherKey.h"

#include "support/AppServerProcess.h"

#include <QFile>
#include <QProcess>

#include <stdexcept>

QByteArray RunOpenssl(const QStringList& AArguments, const QByteArray& AInput)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), AArguments);
    if (!process.waitForStarted(30000))
        throw std::runtime_error("openssl does not start");
    process.write(AInput);
    // Closing standard input lets openssl see the end of its input; a command that reads it would
    // otherwise wait until the timeout.
    process.closeWriteChannel();
    // A timeout, a crash or a non-zero exit code all throw, and openssl's standard error goes into
    // the message.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("openssl " + AArguments.join(u' ').toStdString() + " failed: "
            + process.readAllStandardError().toStdString());
    return process.readAllStandardOutput();
}

PublisherKey::PublisherKey(const QString& AFolder, const QString& AName)
    : FPrivateKeyFile(AFolder + u'/' + AName)
{
    RunOpenssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
        QStringLiteral("-out"), FPrivateKeyFile});
    // Limits the private key file to owner read and write, mode 0600.
    QFile::setPermissions(FPrivateKeyFile, QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray pem = RunOpenssl({QStringLiteral("pkey"), QStringLiteral("-in"), FPrivateKeyFile,
        QStringLiteral("-pubout")});
    // Keeps only the base64 body: the BEGIN and END lines start with dashes and are dropped, and
    // the other lines are trimmed and joined with no separator.
    for (const QByteArray& line : pem.split('\n')) {
        if (!line.startsWith("-----"))
            FPublicKey += QString::fromLatin1(line.trimmed());
    }
}

int RunSigningStep(const QString& AFolder, const QString& AKeyFile, const QStringList& AExtra, QString* AOutput)
{
    QProcess process;
    // Merged channels put standard error and standard output together, interleaved, into AOutput.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(AppServerProcess::ExecutablePath(),
        QStringList{QStringLiteral("--sign-folder"), AFolder, QStringLiteral("--key"), AKeyFile} + AExtra);
    // A program that cannot start also makes waitForFinished return false, so that case throws
    // here as well.
    if (!process.waitForFinished(120000))
        throw std::runtime_error("the signing step does not end");
    if (AOutput)
        *AOutput = QString::fromLocal8Bit(process.readAll());
    // A crash gives -1 rather than an exit code.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
