#include "engine/UpdateFromServer.h"

#include "common/AppGlobals.h"
#include "common/Base64Decode.h"
#include "common/ENError.h"
#include "common/FileProgress.h"
#include "common/FileUtils.h"
#include "common/Log.h"
#include "common/XMLPr.h"
#include "common/XmlDateTime.h"
#include "engine/BackgroundSha256.h"
#include "engine/ChunkFetcher.h"
#include "engine/ChunkReply.h"
#include "engine/CompareRequest.h"
#include "engine/DownloadSink.h"
#include "engine/DownloadWindow.h"
#include "engine/SignedRelease.h"
#include "files/FilesList.h"
#include "files/CrcCache.h"
#include "files/ParallelCRC.h"
#include "files/UpdaterTransaction.h"
#include "files/VersionFiles.h"
#include "files/VersionPlace.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/FileDescriptor.h"
#include "platform/FileHelpers.h"
#include "platform/HeapReuse.h"
#include "server/ExecXMLResult.h"
#include "server/NServer.h"
#include "server/NServerJob.h"
#include "server/NServerTask.h"
#include "server/TransportLimits.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <pugixml.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString ClientUpdate = QStringLiteral("CLIENTUPDATE");

// Files whose first chunk is asked for ahead when no setting fixes the window.
constexpr int FirstChunksAhead = 32;

// Every element "FILE" below the root, in document order.
QList<IXMLDOMElement> FileInstructions(const IXMLDOMElement& ARoot)
{
    QList<IXMLDOMElement> result;
    const pugi::xml_node root = ARoot.Raw();
    for (pugi::xml_node node = root.first_child(); node;) {
        if (node.type() == pugi::node_element && std::strcmp(node.name(), "FILE") == 0)
            result.append(ARoot.Wrap(node));
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling() && node != root)
            node = node.parent();
        if (!node || node == root)
            break;
        node = node.next_sibling();
    }
    return result;
}

QString AttrText(const IXMLDOMElement& AElement, const QString& AName)
{
    QString text;
    XMLPr::TryGetAttrText(AElement, AName, text);
    return text;
}

// The low 32 bits of the number; 0 for an absent, empty or non-numeric text.
quint32 ReadCRC(const QString& AText)
{
    bool ok = false;
    const qint64 value = AText.trimmed().toLongLong(&ok);
    return ok ? static_cast<quint32>(value) : 0;
}

// The size a "copy" instruction gives, a hint only: -1 (unknown) unless it is plain decimal
// digits and no more than any download may grow to. Eighteen digits cannot overflow.
qint64 ReadSizeHint(const QString& AText, qint64 AMaxSize)
{
    if (AText.isEmpty() || AText.size() > 18)
        return -1;
    qint64 value = 0;
    for (const QChar c : AText) {
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= AMaxSize ? value : -1;
}

bool ReadBoolean(const QString& AText)
{
    if (AText.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (AText.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const qint64 number = AText.trimmed().toLongLong(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(AText));
    return number != 0;
}

// The content of a file that runs: an ELF image or a script.
bool LooksExecutable(const QByteArray& AHead)
{
    return AHead.startsWith("\x7f" "ELF") || AHead.startsWith("#!");
}

QByteArray ReadHead(int AFd)
{
    QByteArray head(4, '\0');
    const ssize_t got = ::pread(AFd, head.data(), 4, 0);
    head.resize(got > 0 ? static_cast<qsizetype>(got) : 0);
    return head;
}

// The mode of the file it replaces, or for a new file its own mode with the execute bits of
// whoever may read it when its content runs.
void ApplyMode(int AFd, const QString& APath, mode_t AOldMode)
{
    // A replaced file its user could not read is readable by its owner afterwards: otherwise
    // the client could not load it, and every run would find it changed again.
    mode_t mode = AOldMode != 0 ? (AOldMode & 0777) | S_IRUSR : 0;
    if (AOldMode == 0) {
        struct stat st {};
        if (::fstat(AFd, &st) != 0)
            throw EOSError::FromErrno(errno);
        mode = st.st_mode & 0777;
        if (LooksExecutable(ReadHead(AFd)))
            mode |= (mode & 0444) >> 2;
    }
    if (::fchmod(AFd, mode) != 0)
        throw EOSError(errno, QStringLiteral("Cannot set the mode of %1: %2").arg(APath, SysErrorMessage(errno)));
}

// The server's time in local time, in the file-date form: seconds cut down to an even number.
void ApplyTime(int AFd, const QString& APath, const QString& ATime)
{
    const TDateTime time = TextToDateTime(ATime);
    struct timespec stamp = DateTime::ToTimespec(time);
    stamp.tv_sec -= stamp.tv_sec & 1;
    stamp.tv_nsec = 0;
    const struct timespec times[2] = {stamp, stamp};
    if (::futimens(AFd, times) != 0)
        throw EOSError(errno, QStringLiteral("Cannot set the time of %1: %2").arg(APath, SysErrorMessage(errno)));
}

// The CRC-32 of the first ASize bytes of the open file; AHash, when given, is fed the same bytes.
quint32 PrefixCRC(int AFd, qint64 ASize, TBackgroundSha256* AHash = nullptr)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    quint32 crc = 0;
    qint64 done = 0;
    while (done < ASize) {
        const size_t want = static_cast<size_t>(std::min<qint64>(buffer.size(), ASize - done));
        const ssize_t got = ::pread(AFd, buffer.data(), want, done);
        if (got <= 0)
            throw EOSError::FromErrno(got < 0 ? errno : EIO);
        crc = UpdateCRC32(crc, buffer.constData(), static_cast<size_t>(got));
        if (AHash)
            AHash->Update(buffer.constData(), static_cast<size_t>(got));
        done += got;
    }
    return crc;
}

// A new-version file of this run's own: never through a link an earlier hand left there.
TFileDescriptor CreateAfresh(const QString& APath)
{
    const QByteArray name = QFile::encodeName(APath);
    VersionPlace::Clear(APath);
    TFileDescriptor fd(::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.Get() < 0)
        throw EOSError(errno, QStringLiteral("Cannot create %1: %2").arg(APath, SysErrorMessage(errno)));
    return fd;
}

// A "get_file" request for the file, its offset still to be set.
IXMLNode ChunkRequest(const QString& AName)
{
    IXMLNode request = XMLPr::NewRoot(ClientUpdate);
    request.SetAttribute(QStringLiteral("action"), QStringLiteral("get_file"));
    request.SetAttribute(QStringLiteral("file_name"), AName);
    request.SetAttribute(QStringLiteral("max_size"), QString::number(TUpdateFromServer::ChunkSize));
    return request;
}

// The text a job would send for the request at AOffset, for the requests sent ahead.
QString SealedChunkRequest(const QString& AName, qint64 AOffset)
{
    IXMLNode request = ChunkRequest(AName);
    request.SetAttribute(QStringLiteral("offset"), QString::number(AOffset));
    IXMLNode sealed = XMLPr::LoadRoot(request.Xml());
    SealTaskDoc(sealed, GlobalServer->ServerCompression());
    return sealed.Xml();
}

} // namespace

TUpdateFromServer::TUpdateFromServer() = default;

TUpdateFromServer::TUpdateFromServer(const QString& AExePath)
    : TUpdateEngine(AExePath)
{
}

TUpdateFromServer::~TUpdateFromServer()
{
    // The application server's connection is never left behind another's.
    if (FSaveServer)
        GlobalServer = FSaveServer;
}

void TUpdateFromServer::BeginUpdate()
{
    WriteLog(QStringLiteral("Update from server..."));
    std::unique_ptr<TNServer> server;
    if (GetUpdateServerConnection(server)) {
        FUpdateServer = std::move(server);
        FSaveServer = GlobalServer;
        GlobalServer = FUpdateServer.get();
    }
}

void TUpdateFromServer::EndUpdate()
{
    if (!FSaveServer)
        return;
    WriteLog(QStringLiteral("Switching back to main server.."));
    GlobalServer = FSaveServer;
    FSaveServer = nullptr;
    FUpdateServer.reset();
}

bool TUpdateFromServer::NeedUpdate()
{
    return !FileInstructions(CompareFiles(FResNames)).isEmpty();
}

IXMLDOMElement TUpdateFromServer::CompareFiles(const QStringList& AResNames)
{
    const std::unique_ptr<TFilesList> files = ListLocalFiles(GetResourceMasks(AResNames));
    IXMLDOMNode doc;
    ExecResult(ExecXML(CompareRequestText(files.get(), AResNames)), doc);
    return doc.DocumentElement();
}

std::unique_ptr<TFilesList> TUpdateFromServer::ListLocalFiles(const QStringList& AMasks)
{
    const QString folder = ExeFolder();
    if (!DirectoryExists(folder)) {
        ENError error(QStringLiteral("Указанный путь: ") + folder + QStringLiteral(" не доступен. "), -1);
        LogException(error);
        throw error;
    }
    std::unique_ptr<TFilesList> list;
    if (!TFilesList::BuildFileList(AMasks, folder, list))
        return list;
    // The server could answer for only one of two files its keys cannot tell apart.
    RaiseOnCaseTwins(*list, folder);
    // Sums kept from an earlier run stand for files the file system says are unchanged; only
    // the others are read.
    TCrcCache cache(folder);
    const int kept = cache.Apply(*list);
    WriteLog(QStringLiteral("CRC cache: %1 of %2 files unchanged").arg(kept).arg(list->Count()));
    PrecomputeCRCs(*list);
    for (int i = 0; i < list->Count();) {
        try {
            list->GetData(i)->CRC32(); // a file that cannot be read fails here, in list order
            ++i;
        } catch (const EFOpenError& E) {
            if (E.ErrorCode() != EACCES && E.ErrorCode() != EPERM)
                throw;
            // A file its user may not read is not listed: the server sends it as one the folder
            // lacks, and it is replaced like any changed file (moving it aside needs no right
            // to read it). Failing on it would fail every run.
            WriteLog(QStringLiteral("Not listed for the server, it cannot be read: %1").arg(E.Message()));
            list->Delete(i);
        }
    }
    cache.Save(*list);
    return list;
}

QString TUpdateFromServer::ServerNameToKey(const QString& AName) const
{
    const QString invalid = QStringLiteral("Недопустимое имя файла: ") + AName;
    // A leading pair is a network name; a colon a drive (no file of the client holds one).
    if (AName.startsWith(QLatin1String("\\\\")) || AName.contains(u':'))
        RaiseLogged(invalid);
    QString key = AName;
    while (key.contains(QLatin1String("\\\\")))
        key.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    if (key.startsWith(u'\\'))
        key.remove(0, 1);
    // Nor may it name the transaction's own files.
    if (!TFilesList::IsSafeKey(key) || VersionFiles::IsVersionName(key)
        || VersionFiles::IsJournalName(key) || VersionFiles::IsLockName(key)
        || VersionFiles::IsReleaseRecordName(key))
        RaiseLogged(invalid);
    return key;
}

void TUpdateFromServer::Update(const QStringList& AResNames)
{
    WriteLog(QStringLiteral("Synchronize..."));
    // The files a killed run left aside are back before the folder is listed for the server.
    TUpdaterTransaction::RecoverFolder(ExeFolder());
    const IXMLDOMElement reply = CompareFiles(AResNames);
    const QList<IXMLDOMElement> instructions = FileInstructions(reply);
    WriteLog(QStringLiteral("Changed files: ") + QString::number(instructions.size()));

    FProgForm.reset();
    struct TCleanup {
        TUpdateFromServer* Engine;
        ~TCleanup()
        {
            // The requests still in flight end before anything they could touch goes.
            Engine->FAhead.reset();
            Engine->FNext.reset();
            Engine->FNextFile = -1;
            Engine->FFetcher.reset();
            Engine->FAheadFiles.clear();
            Engine->FCopies.clear();
            Engine->FCopySizes.clear();
            Engine->FCopyIndex = -1;
            TUpdaterTransaction::GlobalFreeInstance();
            Engine->FFileProgress.reset();
            Engine->FProgForm.reset();
            Engine->FRelease.reset();
            Engine->FFileHash.reset();
            Engine->FPlaced.clear();
        }
    } cleanup{this};

    // Every name the server gave is checked before the first file is touched: it must stay
    // inside the program folder without passing a symbolic link, and lands on the local
    // spelling of its key.
    ForgetProgramFiles();
    QList<TReleaseStep> steps;
    for (const IXMLDOMElement& instruction : instructions) {
        const QString action = AttrText(instruction, QStringLiteral("action"));
        if (action != u"copy" && action != u"delete")
            continue;
        const QString name = AttrText(instruction, QStringLiteral("NAME"));
        ProgramFile(ServerNameToKey(name), name);
        steps.append(TReleaseStep{action == u"copy", ServerNameToKey(name), AttrText(instruction, QStringLiteral("SHA256"))});
    }
    // With the publisher's key, so is the release the server handed out.
    auto release = std::make_unique<TReleaseGuard>(ExeFolder());
    if (release->Active()) {
        TServedFiles served;
        ReadServedRelease(reply, served);
        release->Check(served, steps, AResNames, true);
        FRelease = std::move(release);
    }

    if (ShowProgressWindow && !instructions.isEmpty()) {
        FProgForm = CreateProgressWindow();
        FProgForm->SetCaption(QStringLiteral("Обновление файлов программы"));
        FProgForm->SetMax(static_cast<int>(instructions.size()));
        FProgForm->SetStatusText(QStringLiteral("Процесс обновления.."));
        FProgForm->Show();
        FFileProgress = std::make_unique<TFileProgress>(*FProgForm);
    }
    const QString folder = ExeFolder();
    KeepFreedMemoryInFewHeaps();
    FWindow = std::make_unique<TDownloadWindow>(GlobalServer->DownloadWindow());
    if (!(FWindow->Fixed() && FWindow->Size() == 1)) {
        const auto send = [server = GlobalServer](const QString& ATask) {
            // A reply far larger than a chunk's is refused before it is read whole, and asked
            // for again on the ordinary road, one at a time: the replies of a window then hold
            // no more than a window of chunks.
            const TransportLimits::TReplyBound bound(ChunkReplyBytes);
            QByteArray reply;
            server->ProcessJobBytes(ATask, reply);
            return reply;
        };
        FFetcher = std::make_unique<TChunkFetcher>(send);
        FAhead = std::make_unique<TChunkFetcher>(send);
        FNext = std::make_unique<TChunkFetcher>(send);
    }
    FNextFile = -1;
    FCopies.clear();
    FCopySizes.clear();
    for (const IXMLDOMElement& instruction : instructions)
        if (AttrText(instruction, QStringLiteral("action")) == u"copy") {
            FCopies.append(AttrText(instruction, QStringLiteral("NAME")));
            FCopySizes.append(ReadSizeHint(AttrText(instruction, QStringLiteral("SIZE")), GlobalServer->MaxDownloadSize()));
        }
    FAheadNext = 0;
    FAheadFiles.clear();
    BeginTransaction();
    try {
        QString status;
        qsizetype copies = 0;
        for (const IXMLDOMElement& instruction : instructions) {
            const QString action = AttrText(instruction, QStringLiteral("action"));
            const QString name = AttrText(instruction, QStringLiteral("NAME"));
            if (action == u"copy") {
                FCopyIndex = copies++;
                DownloadFile(name, ReadCRC(AttrText(instruction, QStringLiteral("CRC"))));
                status = QStringLiteral("Копируется файл: ") + name;
            } else if (action == u"delete") {
                // The client's own program stays, but its instruction is a step of the bar as
                // every other one, with the status text as it was.
                if (!KeepsClientProgram(ServerNameToKey(name))) {
                    RenameToDeleted(ProgramFile(ServerNameToKey(name), name));
                    status = QStringLiteral("Удаляется файл: ") + name;
                }
            }
            if (FProgForm)
                FProgForm->SetStatus(status);
        }
        // A server that leaves instructions out cannot keep what the release changed or removed.
        if (FRelease) {
            FRelease->VerifyFolder(FPlaced);
            FRelease->PrepareRecord();
        }
        TUpdaterTransaction::GlobalCommitChanges();
    } catch (...) {
        if (TUpdaterTransaction::GlobalRollbackChanges())
            throw;
        QString reason;
        try {
            throw;
        } catch (const Exception& E) {
            reason = E.Message() + QStringLiteral("\r\n\r\n");
        } catch (...) {
        }
        RaiseLogged(reason + TUpdaterTransaction::UnsettledMessage(folder));
    }
    if (FRelease)
        FRelease->Remember();
}

void TUpdateFromServer::ReadChunkReply(const QString& AReply, TChunkFetcher::TChunk& AChunk)
{
    TChunkReplyView plain;
    if (ReadPlainChunkReply(AReply, plain) && DecodeBase64(plain.Data, AChunk.Data)) {
        AChunk.PartSize = plain.PartSize.toString();
        AChunk.Finished = plain.Finished.toString();
        AChunk.Time = plain.Time.toString();
        return;
    }
    AChunk.Data.clear();
    IXMLDOMNode doc;
    ExecResult(AReply, doc);
    const IXMLDOMElement root = doc.DocumentElement();
    const pugi::xml_node file = root.Raw().find_node(
        [](const pugi::xml_node& ANode) { return ANode.type() == pugi::node_element && std::strcmp(ANode.name(), "FILE") == 0; });
    if (file) {
        // The text of the element: one piece as a rule, several when the server split it.
        const pugi::xml_node first = file.first_child();
        const char* text = "";
        size_t length = 0;
        if (first && !first.next_sibling()) {
            text = first.value();
            length = std::strlen(text);
        } else if (first) {
            FPieces.clear();
            for (pugi::xml_node piece = first; piece; piece = piece.next_sibling())
                if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata)
                    FPieces += piece.value();
            text = FPieces.data();
            length = FPieces.size();
        }
        if (!DecodeBase64(text, length, AChunk.Data))
            throw Exception(QStringLiteral("Error parsing '%1' as bin.base64 datatype.")
                                .arg(QString::fromUtf8(text, static_cast<qsizetype>(std::min<size_t>(length, 100)))));
    }
    AChunk.PartSize = AttrText(root, QStringLiteral("part_size"));
    AChunk.Finished = AttrText(root, QStringLiteral("finished"));
    AChunk.Time = AttrText(root, QStringLiteral("time"));
}

qint64 TUpdateFromServer::HintedSize(qsizetype AIndex) const
{
    return AIndex >= 0 && AIndex < FCopySizes.size() ? FCopySizes[AIndex] : -1;
}

void TUpdateFromServer::PostAhead()
{
    // The window found is a large file's: small files never show it, so without the setting
    // the first chunks of as many files go as a large window would carry (whole first chunks
    // held for later files take a window's memory at most).
    const int limit = FWindow->Fixed() ? FWindow->Size() : FirstChunksAhead;
    while (FAhead->Pending() < limit && FAheadNext < FCopies.size()) {
        FAhead->Post(SealedChunkRequest(FCopies[FAheadNext], 0));
        FAheadFiles.push_back(FAheadNext++);
    }
}

void TUpdateFromServer::OpenNextFile()
{
    const qsizetype next = FCopyIndex + 1;
    if (!FNext || FNextFile == next || FAheadFiles.empty() || FAheadFiles.front() != next)
        return;
    // A file whose size the server gave is asked for once the one before has nothing more to
    // ask (TopUpNextFile): half a window this early only waited in memory for its turn.
    if (HintedSize(next) >= 0)
        return;
    const TChunkFetcher::TChunk* first = FAhead->PeekOldest();
    if (first == nullptr || !first->Plain || first->Data.size() != ChunkSize
        || first->PartSize.trimmed() != QString::number(ChunkSize))
        return;
    bool finished = true;
    try {
        finished = ReadBoolean(first->Finished);
    } catch (const Exception&) {
        // Its turn reports it.
    }
    if (finished)
        return;
    // Half a window: enough to cover the round trip at the file's start, while what is in
    // flight at once (and the transport's buffers for it) stays within two windows.
    PostNextFileChunks(std::max(1, FWindow->Size() / 2));
}

void TUpdateFromServer::TopUpNextFile(int AFree)
{
    const qsizetype next = FCopyIndex + 1;
    if (!FNext || AFree <= 0 || FAheadFiles.empty() || FAheadFiles.front() != next)
        return;
    // Its first chunk is on its way already; a file of one chunk needs no more.
    if (HintedSize(next) <= ChunkSize)
        return;
    PostNextFileChunks(AFree);
}

void TUpdateFromServer::PostNextFileChunks(int ACount)
{
    const qsizetype next = FCopyIndex + 1;
    if (FNextFile != next) {
        FNext->Clear();
        FNextFile = next;
        FNextPosted = ChunkSize;
    }
    // None at or past the end the server gave: should the file go on after all, its own turn
    // asks on.
    const qint64 end = HintedSize(next);
    for (; ACount > 0 && (end < 0 || FNextPosted < end); --ACount) {
        FNext->Post(SealedChunkRequest(FCopies[next], FNextPosted));
        FNextPosted += ChunkSize;
    }
}

void TUpdateFromServer::ReceiveChunks(const QString& AName, TDownloadSink& ASink, QString& ATime)
{
    IXMLNode request = ChunkRequest(AName);
    auto requestAt = [&](qint64 AOffset) {
        request.SetAttribute(QStringLiteral("offset"), QString::number(AOffset));
        return request.Xml();
    };
    auto sealedAt = [&](qint64 AOffset) { return SealedChunkRequest(AName, AOffset); };
    const auto whileWaiting = [] {
        QCoreApplication::processEvents();
        StopWhenTerminating();
    };

    bool finished = false;
    int emptyInARow = 0;
    // The end the server gave for the file (-1: none): no request goes ahead at or past it, as
    // each of those costs a connection, a worker and a server's reply for nothing. A hint only:
    // the replies say where the file ends, at least one request is always in flight, and a
    // file that goes on past it is asked for as if no end had been given.
    qint64 hintedEnd = HintedSize(FCopyIndex);
    // The offset of the next request to send ahead. A file starts with one request in flight,
    // as a small file needs no more; its first whole chunk shows there is more to come, and the
    // whole window goes out at once. Growing it step by step cost a round trip per step on
    // every file, more than the download of most files takes once the window is open. When the
    // server gave a size of more than one chunk, the window opens at once.
    qint64 posted = ASink.Size();
    bool open = hintedEnd - posted > ChunkSize;
    // A reply the window could not use is asked for again; for a server that never answers in
    // the plain form, the file goes on without the window rather than asking twice.
    bool windowed = FFetcher != nullptr;
    if (FFetcher)
        FFetcher->Clear();
    // This file's first chunk may have been asked for ahead; those asked for files that turned
    // out not to need it (found ready, or resumed further on) are dropped.
    bool firstAhead = false;
    if (FAhead && windowed) {
        while (!FAheadFiles.empty()
            && (FAheadFiles.front() < FCopyIndex || (FAheadFiles.front() == FCopyIndex && posted != 0))) {
            FAhead->DropOldest();
            FAheadFiles.pop_front();
        }
        firstAhead = !FAheadFiles.empty() && FAheadFiles.front() == FCopyIndex;
        FAheadNext = std::max(FAheadNext, FCopyIndex + 1);
    }
    // The chunks asked for this file while the one before was on its way follow its first
    // chunk; asked for a file that turned out not to need them, they are dropped.
    bool opened = false;
    if (FNextFile >= 0 && FNextFile <= FCopyIndex) {
        if (FNextFile == FCopyIndex && firstAhead) {
            std::swap(FFetcher, FNext);
            opened = FFetcher->Pending() > 0;
        }
        FNext->Clear();
        FNextFile = -1;
    }
    // Asks for this file's next chunks up to the window (AInFlight of them are on their way
    // elsewhere), none at or past the end the server gave but one when none is in flight; the
    // room left at the file's end goes to the next file.
    const auto postWindow = [&](int AInFlight) {
        const int limit = open ? FWindow->Size() : 1;
        while (FFetcher->Pending() + AInFlight < limit && (FFetcher->Pending() + AInFlight == 0 || hintedEnd < 0 || posted < hintedEnd)) {
            FFetcher->Post(sealedAt(posted));
            posted += ChunkSize;
        }
        if (open && hintedEnd >= 0 && posted >= hintedEnd)
            TopUpNextFile(limit - FFetcher->Pending() - AInFlight);
    };
    // The first chunks of the files after this one go ahead while it has one request in flight,
    // which a file the server gave a size for never has.
    if (windowed && FAhead)
        PostAhead();
    if (FFileProgress)
        FFileProgress->Start(ServerNameToKey(AName), HintedSize(FCopyIndex), ASink.Size());
    do {
        StopWhenTerminating();
        const qint64 offset = ASink.Size();
        TChunkFetcher::TChunk& chunk = FChunk;
        bool fromWindow = false;
        if (windowed) {
            if (!open && FAhead)
                PostAhead();
            if (firstAhead) {
                posted = opened ? FNextPosted : posted + ChunkSize;
                if (open)
                    postWindow(1);
                chunk = FAhead->TakeOldest(whileWaiting);
                FAheadFiles.pop_front();
                firstAhead = false;
            } else {
                postWindow(0);
                chunk = FFetcher->TakeOldest(whileWaiting);
            }
            StopWhenTerminating();
            fromWindow = chunk.Plain;
            // Every whole chunk counts, a file's first and those asked for early too.
            if (fromWindow && chunk.Data.size() == ChunkSize)
                FWindow->Delivered(chunk.Posted, chunk.Arrived);
        }
        if (!fromWindow) {
            // The ordinary road: a failure, an error or any other form of the reply meets the
            // same questions and messages as without the requests sent ahead.
            try {
                ReadChunkReply(ExecXML(requestAt(offset)), chunk);
            } catch (const std::exception&) {
                // A request cut by the end of the session fails as a lost connection; the end
                // of the session is what stopped it.
                StopWhenTerminating();
                throw;
            }
            StopWhenTerminating();
        }
        const qint64 received = chunk.Data.size();
        if (received > 0) {
            if (chunk.PartSize.trimmed() != QString::number(received))
                throw Exception(QStringLiteral("Assertion failure: part_size %1 of %2 at %3, %4 bytes received")
                                    .arg(chunk.PartSize, AName).arg(offset).arg(received));
            // Not needed any more: the signed download's hash takes it over.
            ASink.Append(std::move(chunk.Data));
            if (FFileProgress)
                FFileProgress->Advance(ASink.Size());
        }
        finished = ReadBoolean(chunk.Finished);
        // A server that keeps answering "not yet" without data would be asked for ever.
        emptyInARow = received > 0 ? 0 : emptyInARow + 1;
        if (!finished && emptyInARow >= MaxEmptyChunks)
            RaiseLogged(QStringLiteral("Файл %1 не получен: сервер %2 раз подряд не передал данных (смещение %3)")
                            .arg(AName).arg(emptyInARow).arg(offset));
        if (finished)
            ATime = chunk.Time;
        else if (hintedEnd >= 0 && ASink.Size() >= hintedEnd)
            hintedEnd = -1;
        if (windowed) {
            windowed = fromWindow;
            if (finished || received != ChunkSize || !fromWindow) {
                // The requests ahead asked for offsets this chunk did not reach, or past the end.
                FFetcher->Clear();
                posted = ASink.Size();
                open = false;
            } else {
                open = true;
                OpenNextFile();
            }
        }
        QCoreApplication::processEvents();
    } while (!finished);
}

void TUpdateFromServer::DownloadFile(const QString& AName, quint32 ACRC)
{
    const QString key = ServerNameToKey(AName);
    const QString target = ProgramFile(key, AName);
    WriteLog(QStringLiteral("Копируется файл: ") + target);
    const QString targetFolder = QFileInfo(target).path();
    ForceDirectories(targetFolder);

    // The client's connection library is in use while the client runs: it goes in under
    // another name, which the client takes up at its next start.
    const QString localKey = AName.toUpper() == QLatin1String("\\SERVINTF.DLL") ? QStringLiteral("_SERVINTF.DLL") : key;
    const QString local = ProgramFile(localKey, AName);
    mode_t oldMode = 0;
    struct stat st {};
    if (::lstat(QFile::encodeName(local).constData(), &st) == 0 && S_ISREG(st.st_mode))
        oldMode = st.st_mode;
    RenameToDeleted(local);
    const QString prepared = VersionFiles::NewVersionOf(local);
    const QByteArray preparedName = QFile::encodeName(prepared);

    // A signed release: the file's SHA-256 is summed in the pass that sums its CRC.
    const QByteArray expectedHash = FRelease ? FRelease->ExpectedSha256(key) : QByteArray();
    if (expectedHash.isEmpty())
        FFileHash.reset();
    else if (!FFileHash)
        FFileHash = std::make_unique<TBackgroundSha256>();
    else
        FFileHash->Reset();
    TFileDescriptor fd(-1);
    qint64 offset = 0;
    quint32 crc = 0;
    bool resumed = false;
    if (ACRC != 0 && FileExists(prepared) && ::lstat(preparedName.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        fd = TFileDescriptor(::open(preparedName.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (fd.Get() >= 0) {
            const qint64 size = st.st_size;
            if (PrefixCRC(fd.Get(), size, FFileHash.get()) == ACRC && (!FFileHash || FFileHash->Final() == expectedHash)) {
                // Prepared whole by an earlier run.
                ApplyMode(fd.Get(), prepared, oldMode);
                fd.Close();
                TUpdaterTransaction::GlobalAddChange(prepared, actCopy);
                MarkPlaced(key, localKey);
                return;
            }
            // Cut short by a dropped connection: the whole chunks it holds are kept.
            offset = size / ChunkSize * ChunkSize;
            if (FFileHash)
                FFileHash->Reset();
            if (offset > 0 && ::ftruncate(fd.Get(), offset) == 0 && ::lseek(fd.Get(), offset, SEEK_SET) == offset) {
                crc = PrefixCRC(fd.Get(), offset, FFileHash.get());
                resumed = true;
                WriteLog(QStringLiteral("Resuming %1 at %2").arg(AName).arg(offset));
            } else {
                fd.Close();
                offset = 0;
            }
        }
    }
    for (;;) {
        if (!resumed) {
            fd = CreateAfresh(prepared);
            offset = 0;
            crc = 0;
            if (FFileHash)
                FFileHash->Reset();
        }
        QString time;
        // A signed file's bytes stop at its signed size, whatever the server streams.
        const qint64 signedSize = FRelease ? FRelease->ExpectedSize(key) : -1;
        const qint64 maxSize = GlobalServer->MaxDownloadSize();
        const bool signedBound = signedSize >= 0 && signedSize < maxSize;
        TDownloadSink sink(fd.Get(), prepared, AName, offset, crc, signedBound ? signedSize : maxSize, FFileHash.get());
        try {
            ReceiveChunks(AName, sink, time);
        } catch (const EOSError& E) {
            if (signedBound && E.ErrorCode() == EFBIG) {
                LogException(E);
                TReleaseGuard::RaiseTooLarge(AName, signedSize);
            }
            throw;
        }
        const qint64 size = sink.Size();
        crc = sink.Crc();
        if (::ftruncate(fd.Get(), size) != 0)
            throw EOSError(errno, QStringLiteral("Cannot set the size of %1: %2").arg(prepared, SysErrorMessage(errno)));
        ApplyMode(fd.Get(), prepared, oldMode);
        ApplyTime(fd.Get(), prepared, time);
        fd.Close();
        if (ACRC == 0 || crc == ACRC)
            break;
        if (resumed) {
            // The kept part belonged to another version of the file: once more from the start.
            WriteLog(QStringLiteral("CRC mismatch after resuming %1, downloading it again").arg(AName));
            resumed = false;
            continue;
        }
        TUpdaterTransaction::ForceDeleteFile(prepared);
        RaiseLogged(QStringLiteral("Файл %1 получен с ошибкой: контрольная сумма %2 не совпадает с ожидаемой %3")
                        .arg(AName).arg(crc).arg(ACRC));
    }
    if (FFileHash && FFileHash->Final() != expectedHash) {
        TUpdaterTransaction::ForceDeleteFile(prepared);
        TReleaseGuard::RaiseContentMismatch(AName);
    }
    TUpdaterTransaction::GlobalAddChange(prepared, actCopy);
    MarkPlaced(key, localKey);
}

void TUpdateFromServer::MarkPlaced(const QString& AKey, const QString& ALocalKey)
{
    // The client's connection library goes in under another name: the old one stays under
    // its own until the client takes the new one up.
    FPlaced.append(AKey);
    if (ALocalKey != AKey)
        FPlaced.append(ALocalKey);
}
