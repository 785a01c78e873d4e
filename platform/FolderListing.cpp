/*
 * Reads a folder with opendir and readdir and describes each entry with fstatat relative to the
 * folder's own descriptor, so no path has to be built per name. A symbolic link is looked up a
 * second time, through to what it names. An entry that vanished after readdir, or a link that
 * leads nowhere, is skipped. Any other error closes the folder and raises, so a partial list never
 * escapes. StatPath describes a single path through the same FillEntry.
 */
#include "platform/FolderListing.h"

#include "platform/Exceptions.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void RaiseListError(const QString& APath, int AErrorCode)
{
    throw EOSError(AErrorCode, QStringLiteral("Cannot read folder \"%1\". %2")
                                   .arg(APath, SysErrorMessage(AErrorCode)));
}

void FillEntry(const struct stat& AStat, TFolderEntry& AEntry)
{
    AEntry.IsFolder = S_ISDIR(AStat.st_mode);
    AEntry.Size = AStat.st_size;
    AEntry.WriteTime = AStat.st_mtim;
    AEntry.Mode = AStat.st_mode;
    AEntry.Device = AStat.st_dev;
    AEntry.Inode = AStat.st_ino;
    AEntry.ChangeTime = AStat.st_ctim;
}

} // namespace

QList<TFolderEntry> ListFolder(const QString& APath)
{
    DIR* dir = opendir(QFile::encodeName(APath).constData());
    if (!dir)
        RaiseListError(APath, errno);
    int dirFd = dirfd(dir);
    QList<TFolderEntry> result;
    // Sized once from the folder's own size (some 20 to 30 bytes an entry on the usual file
    // systems): grown entry by entry, the list would move every entry several times.
    struct stat self;
    // A folder of 4096 bytes reserves 4096 / 24 = 170 entries; the clamp keeps this between 16 and
    // 65536, and a failed fstat leaves the list unreserved.
    if (fstat(dirFd, &self) == 0)
        result.reserve(qsizetype(std::clamp<off_t>(self.st_size / 24, 16, 65536)));
    for (;;) {
        // readdir returns null both at the end and on an error; errno is cleared first so that
        // only a real error leaves it nonzero.
        errno = 0;
        struct dirent* item = readdir(dir);
        if (!item) {
            int error = errno;
            closedir(dir);
            if (error != 0)
                RaiseListError(APath, error);
            return result;
        }
        const char* name = item->d_name;
        // Skips exactly "." and ".."; a name such as "..x" is kept.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct stat st;
        bool link = false;
        int statResult = fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW);
        if (statResult == 0 && S_ISLNK(st.st_mode)) {
            link = true;
            statResult = fstatat(dirFd, name, &st, 0);
        }
        if (statResult != 0) {
            int error = errno;
            // ENOENT means the entry was removed after readdir; ELOOP or ENOTDIR only count as
            // skippable for a link, whose target chain fails.
            if (error == ENOENT || (link && (error == ELOOP || error == ENOTDIR)))
                continue;
            closedir(dir);
            RaiseListError(APath, error);
        }
        TFolderEntry entry;
        entry.IsLink = link;
        // Most names are ASCII, which every encoding reads alike and writes back the same.
        const size_t length = std::strlen(name);
        if (std::all_of(name, name + length, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            entry.Name = QString::fromLatin1(name, qsizetype(length));
        } else {
            entry.Name = QFile::decodeName(name);
            // Decoding and encoding again must give back the same bytes; otherwise a path built
            // from Name would not reach this entry.
            entry.NameIsExact = QFile::encodeName(entry.Name) == QByteArrayView(name);
        }
        FillEntry(st, entry);
        result.append(std::move(entry));
    }
}

bool StatPath(const QString& APath, TFolderEntry& AEntry)
{
    struct stat st;
    if (stat(QFile::encodeName(APath).constData(), &st) != 0)
        return false;
    // stat follows links, and IsLink and NameIsExact are not set here, so they keep the caller's
    // values; on failure AEntry is left untouched.
    int slash = APath.lastIndexOf(u'/');
    AEntry.Name = slash < 0 ? APath : APath.mid(slash + 1);
    FillEntry(st, AEntry);
    return true;
}
