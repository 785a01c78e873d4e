#pragma once
// Keeps the program folder in step with the reference copy the application server publishes:
// the server is sent the local files of the required resources ("compare_files"), answers
// with files to copy and to delete, and each file comes down in chunks ("get_file") into its
// new-version name; the update transaction then swaps everything in or rolls it all back.
// When the parameters name a separate update server, GlobalServer points at it between
// BeginUpdate and EndUpdate.
//
// The server names the files. A name that would leave the program folder ("..", an absolute,
// drive or network name, or a path through a symbolic link that leads outside) fails the whole
// update before anything is written. A downloaded file whose CRC-32 differs from the one the
// server announced is never committed. A new-version file that a dropped connection cut short
// is resumed from its last whole chunk by the next run. With the publisher's key, only a
// release the publisher signed is applied (engine/SignedRelease.h).
//
// Main thread only.

#include "common/ProgressWindow.h"
#include "common/XmlDom.h"
#include "engine/UpdateEngine.h"

#include <QByteArray>

#include <memory>
#include <string>

class TNServer;
class TReleaseGuard;
class TSha256;

class TUpdateFromServer : public TUpdateEngine {
public:
    TUpdateFromServer();
    explicit TUpdateFromServer(const QString& AExePath);
    ~TUpdateFromServer() override;

    void BeginUpdate() override;
    void EndUpdate() override;
    bool NeedUpdate() override;
    void Update(const QStringList& AResNames) override;

    // The reply root of "compare_files" for the resources.
    IXMLDOMElement CompareFiles(const QStringList& AResNames);
    // One "FILE" element per local file of the masks, in key order.
    void AddLocalFiles(const QStringList& AMasks, IXMLDOMElement& AContainer);
    // Downloads the server's file AName into its new-version name and records it; ACRC is the
    // announced CRC-32, 0 when none was.
    void DownloadFile(const QString& AName, quint32 ACRC);

    // The bytes one "get_file" asks for.
    static constexpr int ChunkSize = 100000;

private:
    // The program folder's key for a server's name (a leading "\" dropped, doubled ones
    // collapsed); ENError naming it when it could leave the folder.
    QString ServerNameToKey(const QString& AName) const;
    // Raises ENError when the path, through whatever symbolic links its existing folders are,
    // lies outside the program folder.
    void CheckInsideProgramFolder(const QString& APath, const QString& AName) const;
    // Sends the request as XML text and gives the reply root, warnings and hints taken out and
    // shown.
    IXMLDOMElement ExecRequest(const IXMLDOMElement& ARequest);
    // Fills the open file from AOffset on; returns the final size and the CRC-32 of the whole
    // file (ACrc holds that of the bytes before AOffset) and the server's time of the file.
    qint64 ReceiveChunks(const QString& AName, int AFd, const QString& APath, qint64 AOffset, quint32& ACrc,
        QString& ATime);

    std::unique_ptr<TNServer> FUpdateServer;
    TNServer* FSaveServer = nullptr;
    std::unique_ptr<IProgressWindow> FProgForm;
    // Reused from chunk to chunk: the decoded bytes.
    QByteArray FChunk;
    // The text of a chunk the server sent in several pieces.
    std::string FPieces;
    // With the publisher's key, during Update: the release checked, and the SHA-256 of the
    // file being downloaded, fed in the pass that sums its CRC.
    std::unique_ptr<TReleaseGuard> FRelease;
    std::unique_ptr<TSha256> FFileHash;
};
