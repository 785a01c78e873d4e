#include "tools/appserver/PublishedTree.h"

#include "common/FileMask.h"
#include "common/FileUtils.h"
#include "common/ReleaseManifest.h"
#include "platform/FolderWatch.h"
#include "tools/appserver/ServerFault.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

qint64 Nanos(const struct timespec& ATime)
{
    return qint64(ATime.tv_sec) * 1000000000 + ATime.tv_nsec;
}

bool StatFile(const std::string& APath, TPublishedFile& AFile)
{
    struct stat st {};
    if (::stat(APath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    AFile.Path = APath;
    AFile.Size = st.st_size;
    AFile.ModTime = st.st_mtim;
    AFile.ChangeTime = st.st_ctim;
    AFile.Inode = st.st_ino;
    return true;
}

// Keys compare without regard to case, the file system does not: the exact name when it
// exists, else the first entry of the folder that equals it ignoring case.
std::string EntryIgnoringCase(const std::string& ADir, const QString& AName)
{
    const std::string exact = AName.toStdString();
    struct stat st {};
    if (::lstat((ADir + '/' + exact).c_str(), &st) == 0)
        return exact;
    std::error_code error;
    std::vector<std::string> matches;
    for (fs::directory_iterator it(ADir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (QString::fromStdString(name).compare(AName, Qt::CaseInsensitive) == 0)
            matches.push_back(name);
    }
    if (matches.empty())
        return exact;
    return *std::min_element(matches.begin(), matches.end());
}

[[noreturn]] void Refuse(const QString& AName, const QString& AReason)
{
    throw EServerFault(ServerCode::AccessDenied, QStringLiteral("Файл \"%1\" не выдаётся: %2").arg(AName, AReason));
}

} // namespace

TPublishedTree::TPublishedTree(const QString& ARoot, TResourceList AResources)
    : FResources(std::move(AResources))
{
    std::error_code error;
    const fs::path root = fs::canonical(fs::path(ARoot.toStdString()), error);
    if (error || !fs::is_directory(root))
        throw EConvertError(QStringLiteral("The published folder \"%1\" is not an existing folder").arg(ARoot));
    FRootNative = root.string();
    FRoot = QString::fromStdString(FRootNative);
}

bool TPublishedTree::InsideRoot(const std::string& APath) const
{
    std::error_code error;
    const std::string real = fs::canonical(fs::path(APath), error).string();
    if (error)
        return false;
    return real.size() > FRootNative.size() && real.compare(0, FRootNative.size(), FRootNative) == 0
        && (FRootNative.back() == '/' || real[FRootNative.size()] == '/');
}

QList<QStringList> TPublishedTree::MasksOf(const QStringList& AResourceNames) const
{
    // A name given again, or a mask two resources share, adds nothing: each mask is listed and
    // matched once, however often a request repeats it.
    std::vector<const TResource*> resources;
    QList<QStringList> masks;
    for (const QString& name : AResourceNames) {
        const TResource* resource = FResources.Find(name);
        if (resource == nullptr)
            throw EServerFault(ServerCode::NotFound, QStringLiteral("Ресурс \"%1\" не опубликован").arg(name));
        if (std::find(resources.begin(), resources.end(), resource) != resources.end())
            continue;
        resources.push_back(resource);
        for (const QString& mask : resource->Masks) {
            QStringList parts = SplitFileMask(mask);
            if (!masks.contains(parts))
                masks.append(std::move(parts));
        }
    }
    return masks;
}

namespace {

char FoldAscii(char AByte)
{
    return AByte >= 'A' && AByte <= 'Z' ? char(AByte + ('a' - 'A')) : AByte;
}

} // namespace

size_t TAsciiFoldedHash::operator()(std::string_view AText) const
{
    // FNV-1a over the folded bytes.
    quint64 hash = 14695981039346656037ull;
    for (const char byte : AText) {
        hash ^= static_cast<unsigned char>(FoldAscii(byte));
        hash *= 1099511628211ull;
    }
    return size_t(hash);
}

bool TAsciiFoldedEqual::operator()(std::string_view A, std::string_view B) const
{
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i) {
        if (FoldAscii(A[i]) != FoldAscii(B[i]))
            return false;
    }
    return true;
}

TPublishedTree::~TPublishedTree() = default;

void TPublishedTree::Walk(const std::string& ADir, const QString& AKeyPrefix, int AOffset,
    const QStringList& AParts, QHash<QString, TPublishedFile>& AFound, TWalkState& AState) const
{
    const QString& pattern = AParts[AOffset];
    const bool deeper = AOffset + 1 < AParts.size();
    // A listing stats each file: the entries are read and stat'ed relative to the open folder,
    // so the kernel resolves one name per file instead of the whole path. The folder is watched
    // before it is read: a change while it is read is reported too.
    if (AState.Keepable && !AState.Watch->Add(ADir))
        AState.Keepable = false;
    DIR* const dir = ::opendir(ADir.c_str());
    if (dir == nullptr) {
        AState.Keepable = false; // it may come back
        return;
    }
    const int dirFd = ::dirfd(dir);
    if (AState.Keepable) {
        struct stat folder {};
        if (::fstat(dirFd, &folder) == 0)
            AState.Folders.push_back({ADir, quint64(folder.st_dev), quint64(folder.st_ino)});
        else
            AState.Keepable = false;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
        const char* const rawName = entry->d_name;
        if (rawName[0] == '.' && (rawName[1] == 0 || (rawName[1] == '.' && rawName[2] == 0)))
            continue;
        const QString name = QString::fromUtf8(rawName);
        if (!MatchesFileMask(name, pattern))
            continue;
        // The signed release's own files describe the folder; they are none of its files.
        if (AKeyPrefix.isEmpty() && Release::IsReleaseFileName(name))
            continue;
        // The entry's type from the listing when the file system gives it; a broken entry is
        // skipped, the listing goes on.
        bool isLink = entry->d_type == DT_LNK;
        struct stat st {};
        if (entry->d_type == DT_UNKNOWN) {
            if (::fstatat(dirFd, rawName, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            isLink = S_ISLNK(st.st_mode);
        }
        std::string path = ADir;
        path += '/';
        path += rawName;
        if (isLink) {
            // What a link names changes without an event in the folder of the link.
            AState.Keepable = false;
            if (!InsideRoot(path))
                continue; // a link out of the published folder is not part of it
        }
        const QString key = AKeyPrefix.isEmpty() ? name : AKeyPrefix + QLatin1Char('\\') + name;
        bool isDirectory = entry->d_type == DT_DIR;
        // A file's size and times always come from a stat of its own, whatever the listing says.
        if (!isDirectory) {
            if (::fstatat(dirFd, rawName, &st, 0) != 0)
                continue;
            isDirectory = S_ISDIR(st.st_mode);
        }
        if (isDirectory) {
            if (deeper)
                Walk(path, key, AOffset + 1, AParts, AFound, AState);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        // A write through another name of the file is reported in that name's folder only.
        if (st.st_nlink > 1)
            AState.Keepable = false;
        TPublishedFile file;
        file.Path = std::move(path);
        file.Size = st.st_size;
        file.ModTime = st.st_mtim;
        file.ChangeTime = st.st_ctim;
        file.Inode = st.st_ino;
        file.Key = key;
        QString lower = key.toLower();
        file.LowerKey = lower;
        AFound.emplace(std::move(lower), std::move(file));
    }
    ::closedir(dir);
}

std::shared_ptr<TPublishedListing> TPublishedTree::NewListing(const QList<QStringList>& AMasks,
    TWalkState& AState) const
{
    QHash<QString, TPublishedFile> found;
    // Sized as the last listing was: a tree of some ten thousand files is not rehashed on the way.
    found.reserve(FListedBefore.load(std::memory_order_relaxed));
    for (const QStringList& parts : AMasks) {
        if (parts.contains(QString()))
            continue; // a mask with an empty part lists nothing
        Walk(FRootNative, QString(), 0, parts, found, AState);
    }
    FListedBefore.store(found.size(), std::memory_order_relaxed);
    auto listing = std::make_shared<TPublishedListing>();
    listing->Files.reserve(size_t(found.size()));
    for (auto it = found.begin(); it != found.end(); ++it)
        listing->Files.push_back(std::move(it.value()));
    listing->Sums = std::make_unique<std::atomic<quint64>[]>(listing->Files.size());
    listing->ByLowerKey.reserve(listing->Files.size());
    for (size_t i = 0; i < listing->Files.size(); ++i)
        listing->ByLowerKey.emplace(listing->Files[i].LowerKey.toStdString(), i);
    return listing;
}

std::vector<TPublishedFile> TPublishedTree::List(const QStringList& AResourceNames) const
{
    return Listing(AResourceNames)->Files;
}

bool TPublishedTree::KeptListingHolds(const QList<QStringList>& AMasks) const
{
    if (!FKept || FKeptMasks != AMasks || !FKeptWatch->Unchanged())
        return false;
    // A file system mounted over a listed folder since sends no event; its folder is another.
    for (const TFolderId& folder : FKeptFolders) {
        struct stat st {};
        if (::stat(folder.Path.c_str(), &st) != 0 || quint64(st.st_dev) != folder.Device
            || quint64(st.st_ino) != folder.Inode)
            return false;
    }
    return true;
}

std::shared_ptr<const TPublishedListing> TPublishedTree::Listing(const QStringList& AResourceNames) const
{
    const QList<QStringList> masks = MasksOf(AResourceNames);
    // One listing at a time: requests that come together share the one that is made.
    QMutexLocker lock(&FListingLock);
    if (KeptListingHolds(masks))
        return FKept;
    FKept.reset();
    FKeptWatch.reset();
    FKeptFolders.clear();
    auto watch = std::make_unique<TFolderWatch>();
    TWalkState state;
    state.Watch = watch.get();
    state.Keepable = true;
    std::shared_ptr<const TPublishedListing> listing = NewListing(masks, state);
    if (state.Keepable && watch->Unchanged()) {
        FKeptMasks = masks;
        FKept = listing;
        FKeptWatch = std::move(watch);
        // A folder that several masks enter is checked once.
        std::sort(state.Folders.begin(), state.Folders.end(),
            [](const TFolderId& A, const TFolderId& B) { return A.Path < B.Path; });
        state.Folders.erase(std::unique(state.Folders.begin(), state.Folders.end(),
                                [](const TFolderId& A, const TFolderId& B) { return A.Path == B.Path; }),
            state.Folders.end());
        FKeptFolders = std::move(state.Folders);
    }
    return listing;
}

size_t TPublishedTree::KeptFolderCount() const
{
    QMutexLocker lock(&FListingLock);
    return FKept ? FKeptFolders.size() : 0;
}

QString TPublishedTree::SafeKey(const QString& AWireName)
{
    QString name = AWireName;
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1String("\\\\")) || name.contains(QLatin1Char(':')))
        Refuse(AWireName, QStringLiteral("абсолютный путь"));
    if (name.startsWith(QLatin1Char('\\')))
        name.remove(0, 1);
    name.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Each part checked where it lies: a file list of twenty thousand names splits no list.
    qsizetype start = 0;
    for (;;) {
        qsizetype end = name.indexOf(QLatin1Char('\\'), start);
        if (end < 0)
            end = name.size();
        const QStringView part = QStringView(name).sliced(start, end - start);
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QChar(0)))
            Refuse(AWireName, QStringLiteral("недопустимое имя"));
        if (end == name.size())
            break;
        start = end + 1;
    }
    return name;
}

QStringList TPublishedTree::SafeParts(const QString& AWireName)
{
    return SafeKey(AWireName).split(QLatin1Char('\\'));
}

TPublishedFile TPublishedTree::Resolve(const QString& AWireName) const
{
    const QStringList parts = SafeParts(AWireName);
    const QString key = parts.join(QLatin1Char('\\'));
    bool published = false;
    for (const TResource& resource : FResources.Resources) {
        for (const QString& mask : resource.Masks) {
            if (KeyMatchesMask(key, SplitFileMask(mask))) {
                published = true;
                break;
            }
        }
    }
    if (!published)
        Refuse(AWireName, QStringLiteral("не входит в опубликованные ресурсы"));
    std::string path = FRootNative;
    for (const QString& part : parts) {
        const std::string entry = EntryIgnoringCase(path, part);
        // The signed release's own files describe the folder and are none of its files: the
        // listing leaves them out, and they are served under no mask either.
        if (path.size() == FRootNative.size() && Release::IsReleaseFileName(QString::fromStdString(entry)))
            Refuse(AWireName, QStringLiteral("не входит в опубликованные ресурсы"));
        path += '/' + entry;
    }
    if (!InsideRoot(path)) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(path, error)))
            Refuse(AWireName, QStringLiteral("ссылка ведёт за пределы опубликованной папки"));
        throw EServerFault(ServerCode::NotFound, QStringLiteral("Файл \"%1\" не найден").arg(AWireName));
    }
    TPublishedFile file;
    if (!StatFile(path, file))
        throw EServerFault(ServerCode::NotFound, QStringLiteral("Файл \"%1\" не найден").arg(AWireName));
    file.Key = key;
    return file;
}

quint32 TPublishedTree::Crc32(const TPublishedFile& AFile) const
{
    {
        QMutexLocker lock(&FCrcLock);
        const auto it = FCrcCache.find(AFile.Path);
        if (it != FCrcCache.end() && it->second.Size == AFile.Size && it->second.ModNanos == Nanos(AFile.ModTime)
            && it->second.ChangeNanos == Nanos(AFile.ChangeTime) && it->second.Inode == AFile.Inode)
            return it->second.Crc;
    }
    // The client's own CRC-32 (zlib's values, several times faster): the first "compare_files"
    // of a big folder spends most of its time here. A file that cannot be read counts as 0.
    quint32 crc = 0;
    const int fd = ::open(AFile.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        thread_local std::vector<char> block(256 * 1024);
        for (;;) {
            const ssize_t got = ::read(fd, block.data(), block.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            crc = UpdateCRC32(crc, block.data(), size_t(got));
        }
        ::close(fd);
    }
    QMutexLocker lock(&FCrcLock);
    FCrcCache[AFile.Path] = {AFile.Size, Nanos(AFile.ModTime), Nanos(AFile.ChangeTime), AFile.Inode, crc};
    return crc;
}

quint32 TPublishedTree::Crc32(const TPublishedListing& AListing, size_t AIndex) const
{
    std::atomic<quint64>& slot = AListing.Sums[AIndex];
    const quint64 kept = slot.load(std::memory_order_relaxed);
    if (kept != 0)
        return quint32(kept);
    // Two requests may sum it at once: both find the same value.
    const quint32 crc = Crc32(AListing.Files[AIndex]);
    slot.store((quint64(1) << 32) | crc, std::memory_order_relaxed);
    return crc;
}
