/*
 * Parses the CORBA endpoint's command-line options into a TCorbaOptions, one option per call, and
 * supplies the matching usage text. The caller passes each option name with a callback that yields
 * its value, so a flag such as --corba-ssl never consumes the next argument. CheckCorbaOptions
 * looks only at combinations, so it belongs after every option has been parsed. Any bad value
 * raises EConvertError.
 */
#include "tools/appserver/CorbaOptions.h"

#include "platform/Exceptions.h"

#include <QFile>

bool ParseCorbaOption(const QString& AOption, const std::function<QString()>& AValue, TCorbaOptions& AOptions)
{
    if (AOption == QLatin1String("--corba")) {
        const QString address = AValue();
        // The last colon splits host from port, so a host that itself holds colons keeps them:
        // "::1:9000" gives host "::1" and port 9000.
        const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        // A missing colon, or one in the first place (an empty host such as ":9000"), leaves the
        // port unread and fails below. A port that is not a number fails too, because toInt clears
        // ok.
        const int port = colon <= 0 ? -1 : address.mid(colon + 1).toInt(&ok);
        if (colon <= 0 || !ok)
            throw EConvertError(QStringLiteral("--corba: expected HOST:PORT, got \"%1\"").arg(address));
        // "-5" parses as a number, so this check is what rejects negative ports. Port 0 is let
        // through so that Start picks a free port.
        if (port < 0 || port > 65535)
            throw EConvertError(QStringLiteral("--corba: port out of range"));
        AOptions.Host = address.left(colon);
        AOptions.Port = port;
    } else if (AOption == QLatin1String("--corba-failed-lookups")) {
        bool ok = false;
        // The value is stored before it is checked, but a bad value throws, so parsing stops
        // there.
        AOptions.FailedLookupsPerMinute = AValue().toInt(&ok);
        if (!ok || AOptions.FailedLookupsPerMinute < 1)
            throw EConvertError(QStringLiteral("--corba-failed-lookups: a number of at least 1"));
    } else if (AOption == QLatin1String("--corba-max-connections") || AOption == QLatin1String("--corba-max-connections-per-address")
        || AOption == QLatin1String("--corba-request-timeout")) {
        // Parsing and the at-least-1 rule are shared by all three options. The error message names
        // whichever option was given.
        bool ok = false;
        const int value = AValue().toInt(&ok);
        if (!ok || value < 1)
            throw EConvertError(QStringLiteral("%1: a number of at least 1").arg(AOption));
        if (AOption == QLatin1String("--corba-max-connections"))
            AOptions.MaxConnections = value;
        else if (AOption == QLatin1String("--corba-request-timeout"))
            AOptions.RequestTimeout = std::chrono::seconds(value);
        else
            AOptions.MaxConnectionsPerAddress = value;
    } else if (AOption == QLatin1String("--corba-ssl")) {
        // AValue is not called here, so the following argument is still read as an option of its
        // own.
        AOptions.SSL = true;
    } else if (AOption == QLatin1String("--corba-cert")) {
        AOptions.CertificateFile = AValue();
    } else if (AOption == QLatin1String("--corba-ca")) {
        AOptions.TrustedAuthorities = AValue();
    } else if (AOption == QLatin1String("--corba-key-password-file")) {
        const QString name = AValue();
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            throw EConvertError(QStringLiteral("%1: cannot read \"%2\": %3").arg(AOption, name, file.errorString()));
        // Only the first line is read. trimmed drops its line break and surrounding spaces, and an
        // empty file gives an empty password.
        AOptions.KeyPassword = QString::fromUtf8(file.readLine()).trimmed();
    } else {
        // An unknown option leaves AOptions untouched and AValue uncalled, so the caller can offer
        // the option to other parsers.
        return false;
    }
    return true;
}

void CheckCorbaOptions(const TCorbaOptions& AOptions)
{
    // Enabled means Port >= 0, so SSL without --corba fails even when a certificate was given.
    if (AOptions.SSL && !AOptions.Enabled())
        throw EConvertError(QStringLiteral("--corba-ssl needs --corba HOST:PORT"));
    if (AOptions.SSL && AOptions.CertificateFile.isEmpty())
        throw EConvertError(QStringLiteral("--corba-ssl needs --corba-cert FILE"));
}

QString CorbaUsage()
{
    return QStringLiteral(
        "  --corba HOST:PORT         serve the CORBA objects too (port 0 picks a free one)\n"
        "  --corba-ssl               CORBA over SSL only (needs --corba-cert)\n"
        "  --corba-cert FILE         PEM file with the server's private key and certificate, in that order\n"
        "  --corba-key-password-file FILE  the private key's password (first line)\n"
        "  --corba-ca FILE           authorities of client certificates (default: --corba-cert)\n"
        "  --corba-failed-lookups N  calls naming an unknown session that one address may make per minute (default 60)\n"
        "  --corba-max-connections N CORBA connections open at once (default 512)\n"
        "  --corba-max-connections-per-address N  of them from one client address (default 64)\n"
        "  --corba-request-timeout S seconds a begun request has to arrive whole (default 30)\n");
}
