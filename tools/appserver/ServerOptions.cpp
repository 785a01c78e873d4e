/*
 * Turns appserver's command line into TServerOptions in one pass. Each option takes its value
 * through a shared lambda and is range-checked at once. An option this file does not know is
 * offered to the Corba parser before it is rejected. After the loop, the choice between serving,
 * signing, help and printing a password form is checked, and the Corba options get their own final
 * check. Each failure is an EConvertError whose message names the option.
 */
#include "tools/appserver/ServerOptions.h"

#include "platform/AnsiCodePage.h"
#include "platform/Exceptions.h"

#include <QFile>

namespace {

// The file is read while parsing, so a missing or unreadable file stops the server at start
// instead of at its first use.
QString ReadTextFile(const QString& AOption, const QString& AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EConvertError(QStringLiteral("%1: cannot read \"%2\": %3").arg(AOption, AFileName, file.errorString()));
    return QString::fromUtf8(file.readAll());
}

int Number(const QString& AOption, const QString& AValue)
{
    bool ok = false;
    // toInt reads base 10 and fails on "12x", on an empty value and on a number beyond int's
    // range.
    const int value = AValue.toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("%1: \"%2\" is not a number").arg(AOption, AValue));
    return value;
}

int Positive(const QString& AOption, const QString& AValue)
{
    // "0" and "-5" are refused and "1" is accepted. Zero-or-negative limits and timeouts never
    // reach the settings.
    const int value = Number(AOption, AValue);
    if (value < 1)
        throw EConvertError(QStringLiteral("%1: must be at least 1").arg(AOption));
    return value;
}

} // namespace

QString ServerUsage()
{
    return QStringLiteral(
        "Usage: appserver --root DIR [options]\n"
        "       appserver --sign-folder DIR --key FILE [--resources FILE] [--release-time TIME]\n"
        "                  [--valid-days N]\n"
        "  --listen HOST:PORT        address to serve (default 127.0.0.1:8710; port 0 picks a free one)\n"
        "  --root DIR                the published reference folder\n"
        "  --resources FILE          the resource list XML (default: the built-in list)\n"
        "  --datasets FILE           publish the tables of an SQLite database (or of an \"*.sql\" script) as data providers\n"
        "  --update-kind N           the update kind clients are told to use (1 share, 2 remote, 4 list)\n"
        "  --share-folder PATH       the shared folder for kind 1\n"
        "  --pathes-list TEXT        the list of shared folders for kind 4\n"
        "  --update-server-ini FILE  connection settings of a separate update server\n"
        "  --user LOGIN:FORM         a user; FORM is the transmitted password form \"ver3:<MD5>\"\n"
        "  --cert-authority FILE     PEM certificates of the authorities trusted for certificate logins\n"
        "  --cert-user SERIAL:LOGIN  the user a certificate (serial number in hex) logs in as; repeatable\n"
        "  --no-anonymous            refuse the anonymous login \"nobody\"\n"
        "  --password-form           read a password from standard input, print its form, exit\n"
        "  --code-page NAME          the clients' code page for password digests (default windows-1251)\n"
        "  --fault RULE              a fault rule (docs/appserver.md); repeatable\n"
        "  --rules FILE              a file of fault rules, one per line\n"
        "  --threads N               requests served at once (default 64)\n"
        "  --head-timeout S          seconds a client has for its request line and headers (default 10)\n"
        "  --max-header-lines N      header lines of a request (default 100; more: 431)\n"
        "  --max-header-bytes N      bytes of request line and headers (default 65536; more: 431)\n"
        "  --min-body-rate N         bytes per second a body must arrive at, after the head timeout (default 32768)\n"
        "  --body-memory MB          bodies held at once across connections (default 256; more: 503)\n"
        "  --keep-alive S            seconds an idle connection is kept open (default 5)\n"
        "  --max-connections N       open connections (default 4096)\n"
        "  --max-anonymous-per-peer N  anonymous sessions one client address holds at once (default 2000)\n"
        "  --max-jobs-per-address N  unfetched job results one client address holds at once (default 256)\n"
        "  --job-memory MB           unfetched job results held at once (default 256; a quarter per address)\n"
        "  --job-expiry S            seconds an unfetched job result is kept after its last poll (default 600)\n"
        "  --sign-folder DIR         write the signed release manifest of DIR and exit (where the key lives)\n"
        "  --key FILE                the publisher's Ed25519 private key in PEM, mode 0600\n"
        "  --release-time TIME       the release time, YYYY-MM-DDTHH:MM:SSZ (default: now)\n"
        "  --valid-days N            days clients accept the release after its time (default 60; 0: for ever)\n"
        "  --version                 print the version and exit\n"
        "  --help                    print this text and exit\n")
        + CorbaUsage();
}

TServerOptions ParseServerOptions(const QStringList& AArguments)
{
    TServerOptions options;
    // ValidDays starts at its default of 60, so only this flag can tell whether "--valid-days"
    // appeared and belongs to the signing check.
    bool validDaysGiven = false;
    for (qsizetype i = 0; i < AArguments.size(); ++i) {
        const QString option = AArguments[i];
        // The lambda advances i past the value it returns, so the loop's own ++i lands on the next
        // option. Calling it on the last argument throws.
        const auto value = [&]() -> QString {
            if (i + 1 >= AArguments.size())
                throw EConvertError(QStringLiteral("%1 needs a value").arg(option));
            return AArguments[++i];
        };
        if (option == QLatin1String("--listen")) {
            const QString address = value();
            // Splitting at the last colon keeps colons inside the host: "::1:8710" gives host
            // "::1" and port 8710. A colon at index 0 (no host) or no colon at all is refused.
            const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
            if (colon <= 0)
                throw EConvertError(QStringLiteral("--listen: expected HOST:PORT, got \"%1\"").arg(address));
            options.Host = address.left(colon);
            options.Port = Number(option, address.mid(colon + 1));
            // Port 0 passes, and the usage text describes it as picking a free port.
            if (options.Port < 0 || options.Port > 65535)
                throw EConvertError(QStringLiteral("--listen: port out of range"));
        } else if (option == QLatin1String("--root")) {
            options.Root = value();
        } else if (option == QLatin1String("--resources")) {
            options.ResourcesFile = value();
        } else if (option == QLatin1String("--datasets")) {
            options.DatasetsFile = value();
        } else if (option == QLatin1String("--update-kind")) {
            options.Update.UpdateKind = Number(option, value());
        } else if (option == QLatin1String("--share-folder")) {
            options.Update.ShareFolder = value();
        } else if (option == QLatin1String("--pathes-list")) {
            options.Update.PathesList = value();
        } else if (option == QLatin1String("--update-server-ini")) {
            options.Update.UpdateServerIni = ReadTextFile(option, value());
        } else if (option == QLatin1String("--user")) {
            const QString user = value();
            const qsizetype colon = user.indexOf(QLatin1Char(':'));
            const QString form = colon < 0 ? QString() : user.mid(colon + 1);
            // The login is everything before the first colon, so it cannot contain one. The form
            // must be "ver3:" plus 32 characters, 37 in all.
            if (colon <= 0 || !form.startsWith(QLatin1String("ver3:")) || form.size() != 5 + 32)
                throw EConvertError(QStringLiteral("--user: expected LOGIN:ver3:<32 hex digits> (see --password-form)"));
            options.Users.append({user.left(colon), form});
        } else if (option == QLatin1String("--cert-authority")) {
            options.CertAuthorityFile = value();
        } else if (option == QLatin1String("--cert-user")) {
            const QString user = value();
            const qsizetype colon = user.indexOf(QLatin1Char(':'));
            if (colon <= 0 || colon + 1 >= user.size())
                throw EConvertError(QStringLiteral("--cert-user: expected SERIAL:LOGIN"));
            // Serials are stored as typed. A second "--cert-user" with the same serial replaces
            // the earlier login.
            options.CertUsers.insert(user.left(colon), user.mid(colon + 1));
        } else if (option == QLatin1String("--no-anonymous")) {
            options.Anonymous = false;
        } else if (option == QLatin1String("--password-form")) {
            options.PrintPasswordForm = true;
        } else if (option == QLatin1String("--code-page")) {
            options.CodePage = value();
            // The code page is checked as soon as it is given, so an unknown name fails before any
            // other option is read.
            if (!IsKnownCodeSet(options.CodePage))
                throw EConvertError(QStringLiteral("--code-page: unknown code page \"%1\"").arg(options.CodePage));
        } else if (option == QLatin1String("--fault")) {
            options.Faults.append(value());
        } else if (option == QLatin1String("--rules")) {
            options.RuleFiles.append(value());
        } else if (option == QLatin1String("--threads")) {
            options.Http.Workers = Number(option, value());
            if (options.Http.Workers < 1 || options.Http.Workers > 1024)
                throw EConvertError(QStringLiteral("--threads: between 1 and 1024"));
        } else if (option == QLatin1String("--head-timeout")) {
            options.Http.HeadTime = std::chrono::seconds(Positive(option, value()));
        } else if (option == QLatin1String("--max-header-lines")) {
            options.Http.MaxHeaderLines = Positive(option, value());
        } else if (option == QLatin1String("--max-header-bytes")) {
            options.Http.MaxHeadBytes = size_t(Positive(option, value()));
        } else if (option == QLatin1String("--min-body-rate")) {
            options.Http.MinBodyRate = size_t(Positive(option, value()));
        } else if (option == QLatin1String("--body-memory")) {
            // Megabytes become bytes in size_t after the int is checked: 256 gives 268435456.
            options.Http.BodyMemory = size_t(Positive(option, value())) * 1024 * 1024;
        } else if (option == QLatin1String("--keep-alive")) {
            options.Http.KeepAlive = std::chrono::seconds(Positive(option, value()));
        } else if (option == QLatin1String("--max-connections")) {
            options.Http.MaxConnections = Positive(option, value());
        } else if (option == QLatin1String("--max-anonymous-per-peer")) {
            options.AnonymousPerPeer = Positive(option, value());
        } else if (option == QLatin1String("--max-jobs-per-address")) {
            options.Jobs.PerAddress = size_t(Positive(option, value()));
        } else if (option == QLatin1String("--job-memory")) {
            options.Jobs.Bytes = size_t(Positive(option, value())) * 1024 * 1024;
            // The per-address share is set only here, a quarter of the total: 256 MB allows 64 MB
            // per address. Without "--job-memory", both keep TJobLimits' own values.
            options.Jobs.BytesPerAddress = options.Jobs.Bytes / 4;
        } else if (option == QLatin1String("--job-expiry")) {
            options.Jobs.Expiry = std::chrono::seconds(Positive(option, value()));
        } else if (option == QLatin1String("--sign-folder")) {
            options.SignFolder = value();
        } else if (option == QLatin1String("--key")) {
            options.SigningKeyFile = value();
        } else if (option == QLatin1String("--release-time")) {
            options.ReleaseTime = value();
        } else if (option == QLatin1String("--valid-days")) {
            options.ValidDays = Number(option, value());
            // The range is 0 to 3650. 0 is accepted and later means a release that never expires.
            if (options.ValidDays < 0 || options.ValidDays > 3650)
                throw EConvertError(QStringLiteral("--valid-days: between 0 and 3650"));
            validDaysGiven = true;
        } else if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            options.Help = true;
        } else if (ParseCorbaOption(option, value, options.Corba)) {
            continue;
        } else {
            throw EConvertError(QStringLiteral("Unknown option \"%1\"").arg(option));
        }
    }
    // Signing without a key is refused here, before any file is touched.
    if (!options.SignFolder.isEmpty() && options.SigningKeyFile.isEmpty())
        throw EConvertError(QStringLiteral("--sign-folder needs --key"));
    // Signing options without "--sign-folder" are refused instead of silently ignored while
    // serving.
    if (options.SignFolder.isEmpty() && (!options.SigningKeyFile.isEmpty() || !options.ReleaseTime.isEmpty() || validDaysGiven))
        throw EConvertError(QStringLiteral("--key, --release-time and --valid-days belong to --sign-folder"));
    // "--root" is needed only to serve. Help, the password form and signing each run without it.
    if (options.Root.isEmpty() && !options.Help && !options.PrintPasswordForm && options.SignFolder.isEmpty())
        throw EConvertError(QStringLiteral("--root is required"));
    // Runs after every option is read, so Corba options given in any order are checked together.
    CheckCorbaOptions(options.Corba);
    return options;
}
