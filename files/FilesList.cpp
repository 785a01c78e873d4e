#include "files/FilesList.h"

#include "common/ENError.h"
#include "common/FileUtils.h"
#include "common/Log.h"
#include "common/ReleaseManifest.h"
#include "files/FolderPrefetch.h"
#include "files/VersionFiles.h"
#include "platform/FileHelpers.h"
#include "platform/Wildcard.h"

#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>

int TFilesList::AddData(const QString& AKey, std::unique_ptr<TFileInfo> AData)
{
    FItems.push_back({AKey, std::move(AData)});
    return Count() - 1;
}

void TFilesList::SetData(int AIndex, std::unique_ptr<TFileInfo> AData)
{
    FItems[static_cast<size_t>(AIndex)].Data = std::move(AData);
}

int TFilesList::IndexOfData(const TFileInfo* AData) const
{
    for (int i = 0; i < Count(); ++i) {
        if (GetData(i) == AData)
            return i;
    }
    return -1;
}

int TFilesList::IndexOf(const QString& AKey) const
{
    for (int i = 0; i < Count(); ++i) {
        if (Key(i).compare(AKey, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void TFilesList::Delete(int AIndex)
{
    FItems.erase(FItems.begin() + AIndex);
}

namespace {

// QString::compare ignoring case, with the ASCII keys of a program folder compared here: a
// list of twenty thousand files is sorted before every check.
int CompareIgnoringCase(const QString& A, const QString& B)
{
    const qsizetype n = std::min(A.size(), B.size());
    const char16_t* a = reinterpret_cast<const char16_t*>(A.constData());
    const char16_t* b = reinterpret_cast<const char16_t*>(B.constData());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i];
        char16_t y = b[i];
        if (x >= 0x80 || y >= 0x80)
            return A.compare(B, Qt::CaseInsensitive); // the Unicode folding decides
        if (x >= u'A' && x <= u'Z')
            x += u'a' - u'A';
        if (y >= u'A' && y <= u'Z')
            y += u'a' - u'A';
        if (x != y)
            return int(x) - int(y);
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

} // namespace

void TFilesList::Sort()
{
    // Keys equal ignoring case but spelt differently (two files here) in a fixed order too.
    std::stable_sort(FItems.begin(), FItems.end(), [](const TItem& A, const TItem& B) {
        int order = CompareIgnoringCase(A.Key, B.Key);
        return order != 0 ? order < 0 : A.Key < B.Key;
    });
}

QStringList TFilesList::MaskParts(const QString& AMask)
{
    // Masks are written with "\\"; a "/" separates folder parts just the same.
    QString normalized = NormalizePath(AMask);
    normalized.replace(u'/', u'\\');
    QStringList parts = normalized.split(u'\\', Qt::KeepEmptyParts);
    for (const QString& part : parts) {
        if (!TWildcard::IsValidPattern(part))
            TWildcard::RaiseInvalidPattern(part);
    }
    return parts;
}

bool TFilesList::HasControlCharacter(const QString& AName)
{
    for (const QChar c : AName) {
        const char16_t code = c.unicode();
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            return true;
    }
    return false;
}

bool TFilesList::IsSafeKey(const QString& AKey)
{
    if (HasControlCharacter(AKey))
        return false;
    const QStringList parts = AKey.split(u'\\', Qt::KeepEmptyParts);
    for (const QString& part : parts) {
        if (part.isEmpty() || part == u'.' || part == QLatin1String("..") || part.contains(u'/'))
            return false;
    }
    return true;
}

bool TFilesList::FindCaseTwins(QString& AFirst, QString& ASecond) const
{
    // Sorted ignoring case, keys equal ignoring case stand side by side.
    for (int i = 1; i < Count(); ++i) {
        if (Key(i - 1) != Key(i) && Key(i - 1).compare(Key(i), Qt::CaseInsensitive) == 0) {
            AFirst = Key(i - 1);
            ASecond = Key(i);
            return true;
        }
    }
    return false;
}

QString TFilesList::KeyToPath(const QString& ARoot, const QString& AKey)
{
    if (!AKey.isEmpty() && !IsSafeKey(AKey))
        throw ENError(QStringLiteral("Недопустимое имя файла: ") + AKey, -1);
    QString relative = AKey;
    relative.replace(u'\\', u'/');
    return relative.isEmpty() ? ARoot : ARoot + u'/' + relative;
}

bool TFilesList::BuildFileList(const QStringList& AMasks, const QString& ARootDir, TFolderLinks ALinks)
{
    Clear();
    if (!DirectoryExists(ARootDir))
        return false;
    FLinks = ALinks;
    FRealRoot = ALinks == TFolderLinks::FollowInside ? QFileInfo(ARootDir).canonicalFilePath() : QString();
    QList<QStringList> masks;
    for (const QString& mask : AMasks) {
        if (!mask.isEmpty())
            masks.append(MaskParts(mask));
    }
    TFolderPrefetch prefetch;
    prefetch.Run(ARootDir, masks);
    FPrefetch = &prefetch;
    try {
        for (const QStringList& parts : masks)
            Build(ARootDir, QString(), 0, parts);
    } catch (...) {
        FPrefetch = nullptr;
        // A partial listing is never taken for the folder's content.
        Clear();
        throw;
    }
    FPrefetch = nullptr;
    Sort();
    return Count() > 0;
}

bool TFilesList::BuildFileList(const QStringList& AMasks, const QString& ARootDir,
                               std::unique_ptr<TFilesList>& AList, TFolderLinks ALinks)
{
    AList = std::make_unique<TFilesList>();
    if (AList->BuildFileList(AMasks, ARootDir, ALinks))
        return true;
    AList.reset();
    return false;
}

bool TFilesList::EnterFolderLink(const QString& AFolder, const QString& AName) const
{
    if (FLinks == TFolderLinks::Skip) {
        WriteLog(QStringLiteral("Not listed, a symbolic link to a folder: %1/%2").arg(AFolder, AName));
        return false;
    }
    RaiseOnLinkOut(AFolder, AName);
    return true;
}

void TFilesList::RaiseOnLinkOut(const QString& AFolder, const QString& AName) const
{
    const QString path = AFolder + u'/' + AName;
    const QString real = QFileInfo(path).canonicalFilePath();
    if (!FRealRoot.isEmpty() && !real.isEmpty() && (real == FRealRoot || real.startsWith(FRealRoot + u'/')))
        return;
    const QString message = QStringLiteral("Ссылка %1 ведёт за пределы папки %2.").arg(path, FRealRoot);
    WriteLog(message);
    throw ENError(message, -1);
}

void TFilesList::Build(const QString& ARoot, const QString& ADir, int AOffset, const QStringList& AMaskParts)
{
    QString folder = KeyToPath(ARoot, ADir);
    TWildcard pattern(AMaskParts[AOffset]);
    bool deeper = AOffset + 1 < AMaskParts.size();
    QList<TFolderEntry> entries;
    if (FPrefetch == nullptr || !FPrefetch->Find(folder, entries))
        entries = ListFolder(folder);
    auto listable = [&](const TFolderEntry& AEntry) {
        if (!AEntry.NameIsExact) {
            // Its key would name another file, or none.
            WriteLog(QStringLiteral("Not listed, the name is no valid text: %1/%2").arg(folder, AEntry.Name));
            return false;
        }
        if (HasControlCharacter(AEntry.Name)) {
            // Shown or logged, it would act on the terminal; no program file holds one.
            WriteLog(QStringLiteral("Not listed, the name holds a control character: %1/%2").arg(folder, AEntry.Name));
            return false;
        }
        if (!AEntry.Name.contains(u'\\'))
            return true;
        // As a key it would name another file, or one outside the root.
        WriteLog(QStringLiteral("Not listed, the name holds a backslash: %1/%2").arg(folder, AEntry.Name));
        return false;
    };
    for (const TFolderEntry& entry : entries) {
        if (!entry.IsFolder || !deeper || !pattern.Matches(entry.Name) || !listable(entry))
            continue;
        if (entry.IsLink && !EnterFolderLink(folder, entry.Name))
            continue;
        Build(ARoot, ADir.isEmpty() ? entry.Name : ADir + u'\\' + entry.Name, AOffset + 1, AMaskParts);
    }
    for (const TFolderEntry& entry : entries) {
        // Devices, pipes and sockets are no program files (and a pipe would block a copy).
        if (entry.IsFolder || !S_ISREG(entry.Mode) || !pattern.Matches(entry.Name))
            continue;
        // What the update transaction writes belongs to no resource: a prepared new version
        // listed as a program file would be moved aside as a stray and then miss its commit.
        if (VersionFiles::IsVersionName(entry.Name)
            || (ADir.isEmpty() && (VersionFiles::IsJournalName(entry.Name) || VersionFiles::IsLockName(entry.Name)
                                   || VersionFiles::IsReleaseRecordName(entry.Name)
                                   || Release::IsReleaseFileName(entry.Name))))
            continue;
        if (!listable(entry))
            continue;
        // A link to a file leads where a link to a folder may not: out of the root, to a
        // secret of whoever the folder's writer points it at.
        if (entry.IsLink && FLinks == TFolderLinks::FollowInside)
            RaiseOnLinkOut(folder, entry.Name);
        AddData(ADir.isEmpty() ? entry.Name : ADir + u'\\' + entry.Name,
                std::make_unique<TFileInfo>(folder, entry));
    }
}
