#include "files/CrcCache.h"

#include "common/AppGlobals.h"
#include "common/FileUtils.h"
#include "common/Log.h"
#include "files/FilesList.h"
#include "platform/AppDataFolder.h"
#include "platform/FileHelpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace {

// The first bytes of every cache file; the format version follows.
constexpr char Magic[8] = {'U', 'P', 'D', 'C', 'R', 'C', '3', '2'};
constexpr int MaxKeyBytes = 0xFFFF;

qint64 Nanos(const struct timespec& ATime)
{
    return qint64(ATime.tv_sec) * 1'000'000'000 + ATime.tv_nsec;
}

std::atomic<qint64> GClockOffsetNanos {0};

struct timespec Now()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 nanos = Nanos(now) + GClockOffsetNanos.load();
    return {time_t(nanos / 1'000'000'000), long(nanos % 1'000'000'000)};
}

template <typename T>
void Put(QByteArray& AOut, T AValue)
{
    static_assert(std::is_trivially_copyable_v<T>);
    AOut.append(reinterpret_cast<const char*>(&AValue), sizeof AValue);
}

// Reads fixed-size values and byte runs from a buffer, failing (never reading past the end)
// once anything is missing.
class TReader {
public:
    explicit TReader(QByteArrayView AData) : FData(AData) {}

    template <typename T>
    bool Get(T& AValue)
    {
        if (FData.size() - FPos < qsizetype(sizeof AValue))
            return false;
        std::memcpy(&AValue, FData.data() + FPos, sizeof AValue);
        FPos += qsizetype(sizeof AValue);
        return true;
    }
    bool Bytes(qsizetype ACount, QByteArrayView& ABytes)
    {
        if (ACount < 0 || FData.size() - FPos < ACount)
            return false;
        ABytes = FData.sliced(FPos, ACount);
        FPos += ACount;
        return true;
    }
    bool AtEnd() const { return FPos == FData.size(); }

private:
    QByteArrayView FData;
    qsizetype FPos = 0;
};

} // namespace

TCrcCache::TCrcCache(const QString& AFolder, const QString& ACacheFolder)
{
    // One program folder reached by two paths is still one folder (and its files the same
    // inodes); two folders never share a cache file.
    const QString canonical = QFileInfo(AFolder).canonicalFilePath();
    FFolder = canonical.isEmpty() ? QDir::cleanPath(AFolder) : canonical;
    const QString folder = ACacheFolder.isEmpty() ? DefaultFolder() : ACacheFolder;
    if (!folder.isEmpty()) {
        const QByteArray hash = QCryptographicHash::hash(FFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
        FFileName = folder + u'/' + QString::fromLatin1(hash) + QStringLiteral(".crc");
    }
}

namespace {

// A value of /proc/sys/vm in hundredths of a second; -1 when it cannot be read.
qint64 VmCentiseconds(const char* AName)
{
    QFile file(QStringLiteral("/proc/sys/vm/") + QLatin1String(AName));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 value = file.read(32).trimmed().toLongLong(&ok);
    return ok && value >= 0 ? value : -1;
}

} // namespace

qint64 TCrcCache::TrustMarginNanos()
{
    static const qint64 margin = [] {
        const qint64 expire = VmCentiseconds("dirty_expire_centisecs");
        const qint64 interval = VmCentiseconds("dirty_writeback_centisecs");
        // Without periodic write-back a dirty page may stay dirty for ever.
        if (expire < 0 || interval <= 0)
            return qint64(-1);
        return std::max(MinimumMarginNanos, (expire + 2 * interval) * 10'000'000 + MinimumMarginNanos);
    }();
    return margin;
}

bool TCrcCache::TrustsFileSystemOf(const QString& AFolder)
{
    struct statfs fs {};
    if (::statfs(QFile::encodeName(AFolder).constData(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

void TCrcCache::SetClockOffsetForTesting(qint64 ANanos)
{
    GClockOffsetNanos = ANanos;
}

QString TCrcCache::DefaultFolder()
{
    try {
        return RoamingAppDataFolder() + u'/' + AppName + QStringLiteral("/CrcCache");
    } catch (const std::exception&) {
        return QString(); // no home: every run reads the files
    }
}

namespace {

// The key against its UTF-8 form in the cache file, with no copy for the ASCII names of a
// program folder.
bool SameKey(const QString& AKey, QByteArrayView AUtf8)
{
    if (AKey.size() != AUtf8.size())
        return !AKey.isEmpty() && AKey.size() < AUtf8.size() && AKey.toUtf8() == AUtf8;
    const char16_t* key = reinterpret_cast<const char16_t*>(AKey.constData());
    for (qsizetype i = 0; i < AUtf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(AUtf8[i]);
        if (byte >= 0x80 || key[i] >= 0x80)
            return AKey.toUtf8() == AUtf8;
        if (key[i] != byte)
            return false;
    }
    return true;
}

} // namespace

int TCrcCache::Apply(const TFilesList& AList)
{
    // Taken before any file of this run is read: a sum read from now on is of content at least
    // this recent.
    FReadStart = Now();
    FHoldsTheList = false;
    FUsable = TrustMarginNanos() >= 0 && TrustsFileSystemOf(FFolder);
    if (!FUsable) {
        WriteLog(QStringLiteral("CRC cache not used: the change times of %1 cannot vouch for its files").arg(FFolder));
        return 0;
    }
    std::vector<TEntry> entries;
    if (!Load(entries))
        return 0;
    const qint64 trustedBefore = Nanos(FReadStart) - TrustMarginNanos();
    // The file was written from a sorted list like this one: for an unchanged folder every key
    // is found at its own place. Any other key is looked up by name.
    std::unordered_map<std::string_view, size_t> byKey;
    bool inOrder = entries.size() == size_t(AList.Count());
    int applied = 0;
    for (int i = 0; i < AList.Count(); ++i) {
        const TEntry* entry = nullptr;
        if (size_t(i) < entries.size() && SameKey(AList.Key(i), entries[size_t(i)].Key)) {
            entry = &entries[size_t(i)];
        } else {
            inOrder = false;
            if (byKey.empty()) {
                byKey.reserve(entries.size());
                for (size_t j = 0; j < entries.size(); ++j)
                    byKey.emplace(std::string_view(entries[j].Key.data(), size_t(entries[j].Key.size())), j);
            }
            const QByteArray key = AList.Key(i).toUtf8();
            const auto found = byKey.find(std::string_view(key.constData(), size_t(key.size())));
            if (found != byKey.end())
                entry = &entries[found->second];
        }
        if (entry == nullptr)
            continue;
        const TFileInfo* info = AList.GetData(i);
        if (entry->Device != quint64(info->Device()) || entry->Inode != quint64(info->Inode())
            || entry->Size != info->Size() || entry->WriteNanos != Nanos(info->WriteTimespec())
            || entry->ChangeNanos != Nanos(info->ChangeTime())) {
            inOrder = false;
            continue;
        }
        // Checked again here: the cache may come from a run whose clock was set differently.
        if (entry->WriteNanos >= trustedBefore || entry->ChangeNanos >= trustedBefore) {
            inOrder = false;
            continue;
        }
        info->SetCRC32(entry->Crc);
        ++applied;
    }
    FHoldsTheList = inOrder;
    return applied;
}

bool TCrcCache::Load(std::vector<TEntry>& AEntries)
{
    FLoaded.clear();
    if (FFileName.isEmpty())
        return false;
    QFile file(FFileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() > MaxFileSize) {
        WriteLog(QStringLiteral("CRC cache ignored (too large): ") + FFileName);
        return false;
    }
    // One read of the whole file; the entries' keys point into it.
    FLoaded = file.read(MaxFileSize + 1);
    if (!Parse(FLoaded, AEntries)) {
        AEntries.clear();
        FLoaded.clear();
        WriteLog(QStringLiteral("CRC cache ignored (not this folder's, or damaged): ") + FFileName);
        return false;
    }
    return true;
}

bool TCrcCache::Parse(const QByteArray& AData, std::vector<TEntry>& AEntries) const
{
    // The sum of everything before it closes the file: a cut or changed byte fails it.
    if (AData.size() < qsizetype(sizeof Magic + sizeof(quint32)) || AData.size() > MaxFileSize)
        return false;
    const qsizetype bodySize = AData.size() - qsizetype(sizeof(quint32));
    quint32 stored = 0;
    std::memcpy(&stored, AData.constData() + bodySize, sizeof stored);
    if (UpdateCRC32(0, AData.constData(), size_t(bodySize)) != stored)
        return false;

    TReader in(QByteArrayView(AData.constData(), bodySize));
    QByteArrayView magic;
    quint32 version = 0;
    quint32 folderBytes = 0;
    QByteArrayView folder;
    qint64 stampNanos = 0;
    quint32 count = 0;
    if (!in.Bytes(sizeof Magic, magic) || magic != QByteArrayView(Magic, sizeof Magic) || !in.Get(version)
        || version != FormatVersion || !in.Get(folderBytes) || !in.Bytes(folderBytes, folder)
        || folder != QByteArrayView(FFolder.toUtf8()) || !in.Get(stampNanos) || !in.Get(count) || count > MaxEntries)
        return false;
    // A cache written "later" than now was written under another clock: its margins mean nothing.
    if (stampNanos > Nanos(Now()))
        return false;
    AEntries.resize(count);
    for (TEntry& entry : AEntries) {
        quint16 keyBytes = 0;
        if (!in.Get(keyBytes) || !in.Bytes(keyBytes, entry.Key) || !in.Get(entry.Device) || !in.Get(entry.Inode)
            || !in.Get(entry.Size) || !in.Get(entry.WriteNanos) || !in.Get(entry.ChangeNanos) || !in.Get(entry.Crc))
            return false;
        // Kept only for files whose times were older than the margin when the cache was
        // written; anything else is not a file this program wrote.
        if (entry.WriteNanos >= stampNanos - TrustMarginNanos() || entry.ChangeNanos >= stampNanos - TrustMarginNanos())
            return false;
    }
    return in.AtEnd();
}

QByteArray TCrcCache::Serialize(const TFilesList& AList) const
{
    const qint64 stampNanos = Nanos(FReadStart);
    const qint64 trustedBefore = stampNanos - TrustMarginNanos();
    QByteArray body;
    body.reserve(64 + AList.Count() * 80);
    body.append(Magic, sizeof Magic);
    Put(body, FormatVersion);
    const QByteArray folder = FFolder.toUtf8();
    Put(body, quint32(folder.size()));
    body.append(folder);
    Put(body, stampNanos);
    const qsizetype countAt = body.size();
    Put(body, quint32(0));
    quint32 count = 0;
    for (int i = 0; i < AList.Count() && count < MaxEntries; ++i) {
        const TFileInfo* info = AList.GetData(i);
        const qint64 writeNanos = Nanos(info->WriteTimespec());
        const qint64 changeNanos = Nanos(info->ChangeTime());
        // Empty files cost nothing to sum; a file found by value has nothing to key it by.
        if (info->Size() <= 0 || info->Inode() == 0 || writeNanos >= trustedBefore || changeNanos >= trustedBefore)
            continue;
        const quint32 crc = info->CRC32();
        const QByteArray key = AList.Key(i).toUtf8();
        if (crc == 0 || key.size() > MaxKeyBytes)
            continue; // 0 is also what an unreadable file sums to
        Put(body, quint16(key.size()));
        body.append(key);
        Put(body, quint64(info->Device()));
        Put(body, quint64(info->Inode()));
        Put(body, qint64(info->Size()));
        Put(body, writeNanos);
        Put(body, changeNanos);
        Put(body, crc);
        ++count;
    }
    std::memcpy(body.data() + countAt, &count, sizeof count);
    Put(body, UpdateCRC32(0, body.constData(), size_t(body.size())));
    return body;
}

void TCrcCache::Save(const TFilesList& AList) const
{
    if (FFileName.isEmpty() || Nanos(FReadStart) == 0 || FHoldsTheList || !FUsable)
        return;
    const QByteArray data = Serialize(AList);
    // The same entries as the file holds: no write, no flush to the disk. Only the time stamp
    // would differ, and the older one still vouches for every entry the file holds.
    const qsizetype stampAt = qsizetype(sizeof Magic + 2 * sizeof(quint32)) + FFolder.toUtf8().size();
    const qsizetype stampEnd = stampAt + qsizetype(sizeof(qint64));
    const qsizetype sumAt = data.size() - qsizetype(sizeof(quint32));
    if (FLoaded.size() == data.size() && sumAt >= stampEnd
        && QByteArrayView(data).first(stampAt) == QByteArrayView(FLoaded).first(stampAt)
        && QByteArrayView(data).sliced(stampEnd, sumAt - stampEnd)
            == QByteArrayView(FLoaded).sliced(stampEnd, sumAt - stampEnd))
        return;
    const QString folder = QFileInfo(FFileName).path();
    // Replaced in one rename: a reader sees the old cache or the new one, never a mixture.
    QSaveFile file(FFileName);
    if (!ForceDirectories(folder) || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size()
        || !file.commit())
        WriteLog(QStringLiteral("CRC cache not saved: %1 (%2)").arg(FFileName, file.errorString()));
}
