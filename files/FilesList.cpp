#include "files/FilesList.h"

#include "common/FileUtils.h"
#include "files/UpdaterTransaction.h"
#include "platform/FileHelpers.h"
#include "platform/Wildcard.h"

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

void TFilesList::Sort()
{
    std::stable_sort(FItems.begin(), FItems.end(), [](const TItem& A, const TItem& B) {
        return A.Key.compare(B.Key, Qt::CaseInsensitive) < 0;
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

QString TFilesList::KeyToPath(const QString& ARoot, const QString& AKey)
{
    QString relative = AKey;
    relative.replace(u'\\', u'/');
    return relative.isEmpty() ? ARoot : ARoot + u'/' + relative;
}

bool TFilesList::BuildFileList(const QStringList& AMasks, const QString& ARootDir)
{
    Clear();
    if (!DirectoryExists(ARootDir))
        return false;
    QList<QStringList> masks;
    for (const QString& mask : AMasks) {
        if (!mask.isEmpty())
            masks.append(MaskParts(mask));
    }
    try {
        for (const QStringList& parts : masks)
            Build(ARootDir, QString(), 0, parts);
    } catch (...) {
        // A partial listing is never taken for the folder's content.
        Clear();
        throw;
    }
    Sort();
    return Count() > 0;
}

bool TFilesList::BuildFileList(const QStringList& AMasks, const QString& ARootDir,
                               std::unique_ptr<TFilesList>& AList)
{
    AList = std::make_unique<TFilesList>();
    if (AList->BuildFileList(AMasks, ARootDir))
        return true;
    AList.reset();
    return false;
}

void TFilesList::Build(const QString& ARoot, const QString& ADir, int AOffset, const QStringList& AMaskParts)
{
    QString folder = KeyToPath(ARoot, ADir);
    TWildcard pattern(AMaskParts[AOffset]);
    bool deeper = AOffset + 1 < AMaskParts.size();
    const QList<TFolderEntry> entries = ListFolder(folder);
    for (const TFolderEntry& entry : entries) {
        if (!entry.IsFolder || !deeper || !pattern.Matches(entry.Name))
            continue;
        Build(ARoot, ADir.isEmpty() ? entry.Name : ADir + u'\\' + entry.Name, AOffset + 1, AMaskParts);
    }
    for (const TFolderEntry& entry : entries) {
        // Devices, pipes and sockets are no program files (and a pipe would block a copy).
        if (entry.IsFolder || !S_ISREG(entry.Mode) || !pattern.Matches(entry.Name))
            continue;
        // The transaction's journal belongs to no resource.
        if (ADir.isEmpty() && entry.Name == TUpdaterTransaction::JournalFileName())
            continue;
        AddData(ADir.isEmpty() ? entry.Name : ADir + u'\\' + entry.Name,
                std::make_unique<TFileInfo>(folder, entry));
    }
}
