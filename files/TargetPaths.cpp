#include "files/TargetPaths.h"

#include "common/ENError.h"
#include "common/Log.h"
#include "files/FilesList.h"
#include "platform/FolderListing.h"

#include <QFile>

#include <sys/stat.h>

namespace {

[[noreturn]] void RaiseLogged(const QString& AMessage)
{
    WriteLog(AMessage);
    throw ENError(AMessage, -1);
}

bool IsLink(const QString& APath, bool& AExists)
{
    struct stat st;
    AExists = ::lstat(QFile::encodeName(APath).constData(), &st) == 0;
    return AExists && S_ISLNK(st.st_mode);
}

} // namespace

TTargetPaths::TTargetPaths(const QString& ARoot)
    : FRoot(ARoot)
{
}

QString TTargetPaths::CaseTwinsMessage(const QString& AFolder, const QString& AFirst, const QString& ASecond)
{
    return QStringLiteral("В папке %1 есть файлы %2 и %3, имена которых различаются только регистром букв. "
                          "Оставьте один из них.")
        .arg(AFolder, AFirst, ASecond);
}

const QHash<QString, QStringList>& TTargetPaths::Listing(const QString& AFolder)
{
    auto found = FListings.find(AFolder);
    if (found != FListings.end())
        return *found;
    QHash<QString, QStringList> names;
    // A program folder that does not exist yet (the first update) holds nothing.
    struct stat st;
    if (::stat(QFile::encodeName(AFolder).constData(), &st) == 0) {
        for (const TFolderEntry& entry : ListFolder(AFolder))
            names[entry.Name.toCaseFolded()].append(entry.Name);
    }
    return *FListings.insert(AFolder, names);
}

QString TTargetPaths::Resolve(const QString& AKey, const QString& AName)
{
    // Validates the key; the path itself is built below, part by part.
    TFilesList::KeyToPath(FRoot, AKey);
    const QStringList parts = AKey.split(u'\\');
    QString path = FRoot;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        QString part = parts[i];
        bool exists = false;
        bool link = IsLink(path + u'/' + part, exists);
        if (!exists) {
            const QStringList spellings = Listing(path).value(part.toCaseFolded());
            if (spellings.size() > 1)
                RaiseLogged(CaseTwinsMessage(path, spellings[0], spellings[1]));
            if (spellings.isEmpty()) {
                // Nothing of the rest exists yet: it is made as the key spells it, and that
                // spelling is kept, so that a later key of this update equal to it ignoring case
                // lands on the same file rather than making its twin (which would stop every
                // later update of the folder).
                for (qsizetype k = i; k < parts.size(); ++k) {
                    Listing(path);
                    FListings[path][parts[k].toCaseFolded()].append(parts[k]);
                    path += u'/' + parts[k];
                }
                return path;
            }
            part = spellings.first();
            link = IsLink(path + u'/' + part, exists);
        }
        if (link && !last)
            RaiseLogged(QStringLiteral("Файл %1 лежит вне папки программы %2").arg(AName, FRoot));
        path += u'/' + part;
    }
    return path;
}

bool TTargetPaths::LeadsThroughLink(const QString& ARoot, const QString& ARelative)
{
    const QStringList parts = ARelative.split(u'/');
    QString path = ARoot;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += u'/' + parts[i];
        bool exists = false;
        if (IsLink(path, exists))
            return true;
        if (!exists)
            return false;
    }
    return false;
}
