#pragma once
// Keeps the program folder in step with the reference copy the application server publishes:
// the server is sent the local files of the required resources ("compare_files"), answers
// with files to copy and to delete, and each file comes down in chunks ("get_file") into its
// new-version name; the update transaction then swaps everything in or rolls it all back.
// When the parameters name a separate update server, GlobalServer points at it between
// BeginUpdate and EndUpdate.
//
// The server names the files. A name that would leave the program folder ("..", an absolute,
// drive or network name, or a path through a symbolic link) fails the whole update before
// anything is written; a name equal to a local file's ignoring case is that file. A downloaded file whose CRC-32 differs from the one the
// server announced is never committed. A new-version file that a dropped connection cut short
// is resumed from its last whole chunk by the next run. With the publisher's key, only a
// release the publisher signed is applied (engine/SignedRelease.h).
//
// Chunks are asked for ahead of the one being written ("DownloadWindow" of the connection's
// "SERVER" section, found by the download when absent; 1 asks for one chunk at a time), never
// at or past the size the instruction gives (a hint: the replies still end the file), and
// written and summed strictly in file order. A termination signal stops the update at the
// next chunk and rolls it back; a server that sends chunks without data, or more data than
// any file may hold ("MaxDownloadSize"), fails it.
//
// Main thread only; the requests sent ahead run on worker threads of their own.

#include "common/ProgressWindow.h"
#include "common/XmlDom.h"
#include "engine/ChunkFetcher.h"
#include "engine/DownloadWindow.h"
#include "engine/UpdateEngine.h"

#include <QByteArray>

#include <deque>
#include <memory>
#include <string>

class TDownloadSink;
class TFileProgress;
class TFilesList;
class TNServer;
class TReleaseGuard;
class TBackgroundSha256;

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
    // The local files of the masks in key order, each with its CRC-32; null when none matched.
    std::unique_ptr<TFilesList> ListLocalFiles(const QStringList& AMasks);
    // Downloads the server's file AName into its new-version name and records it; ACRC is the
    // announced CRC-32, 0 when none was.
    void DownloadFile(const QString& AName, quint32 ACRC);

    // The bytes one "get_file" asks for.
    static constexpr int ChunkSize = 100000;
    // The most a reply to a request sent ahead may hold: a chunk's Base64 (four bytes for each
    // three) with room for line breaks in it and the reply's attributes.
    static constexpr qint64 ChunkReplyBytes = 2 * ChunkSize;
    // Replies in a row that bring no data while the file is not finished before the download
    // fails.
    static constexpr int MaxEmptyChunks = 3;

private:
    void MarkPlaced(const QString& AKey, const QString& ALocalKey);
    // The program folder's key for a server's name (a leading "\" dropped, doubled ones
    // collapsed); ENError naming it when it could leave the folder.
    QString ServerNameToKey(const QString& AName) const;
    // Fills the sink from its size on until the server says the file is finished; gives the
    // server's time of the file.
    void ReceiveChunks(const QString& AName, TDownloadSink& ASink, QString& ATime);
    // A chunk's reply read on the ordinary road: the plain form, or through the XML parser
    // with the reply's warnings and hints shown.
    void ReadChunkReply(const QString& AReply, TChunkFetcher::TChunk& AChunk);
    // Asks for the first chunks of the next files until a window of them is in flight.
    void PostAhead();
    // While a file's window is open: once the next file's first chunk shows there is more of
    // it, asks for a window of its next chunks.
    void OpenNextFile();
    // While this file has nothing more to ask for (its size known), asks for up to AFree of
    // the next file's chunks after its first, so that the window stays full across the two.
    void TopUpNextFile(int AFree);
    // Asks for up to ACount more of the next file's chunks after its first (FNext), starting
    // them when they are not yet that file's.
    void PostNextFileChunks(int ACount);
    // The size the server gave for the copy of that index, -1 when it gave none fit to use.
    qint64 HintedSize(qsizetype AIndex) const;

    std::unique_ptr<TNServer> FUpdateServer;
    TNServer* FSaveServer = nullptr;
    std::unique_ptr<IProgressWindow> FProgForm;
    // With the window: the bytes of the file being downloaded, on its bar and status line.
    std::unique_ptr<TFileProgress> FFileProgress;
    // Reused from chunk to chunk: the decoded bytes and the reply's attributes.
    TChunkFetcher::TChunk FChunk;
    // Between the first and the last chunk of an update: the requests sent ahead and how many
    // (no fetcher when the setting keeps one request at a time).
    std::unique_ptr<TDownloadWindow> FWindow;
    std::unique_ptr<TChunkFetcher> FFetcher;
    // During Update: the files to copy in order, and the index of the one being downloaded.
    // While that one has a single request in flight (a small file, or any file's first chunk),
    // the first chunks of the files after it are asked for ahead, up to a window of them, by a
    // fetcher of their own: a run of small files then pays a round trip per window of files
    // rather than per file. Once the one being downloaded has its window open and the next
    // file's first chunk shows more to come, half a window of that file's next chunks goes out
    // too (FNext), so that its download does not begin with a round trip of silence. Requests
    // and replies in memory stay within two windows and a half.
    QStringList FCopies;
    // The size each one's instruction gave, or -1: no request goes ahead past a file's end.
    QList<qint64> FCopySizes;
    qsizetype FCopyIndex = -1;
    // The next file whose first chunk is to be asked for, and the file of each request in
    // FAhead, oldest first.
    qsizetype FAheadNext = 0;
    std::deque<qsizetype> FAheadFiles;
    std::unique_ptr<TChunkFetcher> FAhead;
    // The requests sent for the file after the current one (FNextFile, -1 for none), and the
    // offset after the last of them.
    std::unique_ptr<TChunkFetcher> FNext;
    qsizetype FNextFile = -1;
    qint64 FNextPosted = 0;
    // The text of a chunk the server sent in several pieces.
    std::string FPieces;
    // With the publisher's key, during Update: the release checked, and the SHA-256 of the
    // file being downloaded, fed in the pass that sums its CRC and summed on a thread of its
    // own (kept from file to file).
    std::unique_ptr<TReleaseGuard> FRelease;
    std::unique_ptr<TBackgroundSha256> FFileHash;
    // With a signed release: the keys whose new versions this update prepared and checked.
    QStringList FPlaced;
};
