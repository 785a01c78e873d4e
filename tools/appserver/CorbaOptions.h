#pragma once
// The command-line options of the CORBA endpoint:
//   --corba HOST:PORT             serve the CORBA objects there too (port 0 picks a free one)
//   --corba-ssl                   over SSL only
//   --corba-cert FILE             PEM file with the server's certificate and private key
//   --corba-key-password-file F   the key's password, first line of F (never on the command line)
//   --corba-ca FILE               authorities of client certificates (default: the certificate's own file)
//   --corba-failed-lookups N      calls naming an unknown session one address may make per minute
//   --corba-max-connections N     CORBA connections open at once (default 512)
//   --corba-max-connections-per-address N  of them from one client address (default 64)
//   --corba-request-timeout S     seconds a begun request has to arrive whole (default 30)

#include <QString>

#include <chrono>
#include <functional>

struct TCorbaOptions {
    QString Host;
    int Port = -1; // -1: no CORBA endpoint
    bool SSL = false;
    QString CertificateFile; // the key inside it, before the certificate
    QString KeyPassword;
    QString TrustedAuthorities;
    int FailedLookupsPerMinute = 60;
    int MaxConnections = 512;
    int MaxConnectionsPerAddress = 64;
    // How long a request may take to arrive whole once begun.
    std::chrono::seconds RequestTimeout {30};
    bool Enabled() const { return Port >= 0; }
};

// Takes AOption when it is one of the above (reading its value through AValue) and returns
// true; false for any other option. Raises EConvertError naming the option for a bad value.
bool ParseCorbaOption(const QString& AOption, const std::function<QString()>& AValue, TCorbaOptions& AOptions);

// Raises EConvertError for options that do not fit together.
void CheckCorbaOptions(const TCorbaOptions& AOptions);

QString CorbaUsage();
