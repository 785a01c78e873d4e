#pragma once
// curl's own command-line tool as the peer of a benchmark row: one process sending the same
// POST a number of times, one after another on one kept-alive connection (a "next" per request
// in a config file), so that the row compares our back-end with the tool and not with the
// tool's start-up.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TCurlTool {
public:
    // ARequests POSTs of ABody to AUrl with the header lines AHeaders; AExtra holds more config
    // lines for every request (say a "write-out").
    TCurlTool(const QByteArray& AUrl, const QByteArray& ABody, const QList<QByteArray>& AHeaders, int ARequests,
              const QByteArray& AExtra = QByteArray())
    {
        QFile body(FFolder.filePath(QStringLiteral("body.bin")));
        FReady = body.open(QIODevice::WriteOnly) && body.write(ABody) == ABody.size();
        body.close();
        QByteArray config;
        for (int i = 0; i < ARequests; ++i) {
            if (i)
                config += "next\n";
            config += "url = \"" + AUrl + "\"\n";
            config += "data-binary = \"@" + body.fileName().toUtf8() + "\"\n";
            for (const QByteArray& header : AHeaders)
                config += "header = \"" + header + "\"\n";
            // Without it the tool waits for "100 Continue" before a large body, as our back-ends do not.
            config += "header = \"Expect:\"\noutput = \"/dev/null\"\nnoproxy = \"*\"\nsilent\nfail\n" + AExtra;
        }
        QFile file(FFolder.filePath(QStringLiteral("curl.conf")));
        FReady = FReady && file.open(QIODevice::WriteOnly) && file.write(config) == config.size();
        FConfig = file.fileName();
    }

    // Runs every request once; the wall time in seconds, or a negative value when the tool
    // could not run or a request failed. AOutput receives what the tool wrote out.
    double Run(QByteArray* AOutput = nullptr) const
    {
        if (!FReady)
            return -1;
        QProcess curl;
        QElapsedTimer timer;
        timer.start();
        curl.start(QStringLiteral("curl"), {QStringLiteral("--config"), FConfig});
        curl.waitForFinished(-1);
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
            return -1;
        if (AOutput)
            *AOutput = curl.readAllStandardOutput();
        return seconds;
    }

private:
    QTemporaryDir FFolder;
    QString FConfig;
    bool FReady = false;
};
