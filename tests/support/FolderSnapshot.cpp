/*
 * Reads every regular file below a folder into a map keyed by relative path, holding content and
 * permission bits. It also offers small setters for a file's time and mode, and the mode that
 * newly written files get.
 */
#include "support/FolderSnapshot.h"

#include <QDirIterator>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

TFolderState SnapshotFolder(const QString& AFolder)
{
    TFolderState result;
    // Hidden and System also include dotfiles and special entries. stat follows links, and S_ISREG
    // then keeps only entries that resolve to regular files.
    QDirIterator it(AFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString path = it.next();
        struct stat st;
        if (stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        QFile file(path);
        TFileState state;
        if (file.open(QIODevice::ReadOnly))
            state.Content = file.readAll();
        state.Mode = st.st_mode & 07777;
        // Strips AFolder and the following slash: "/t/sub/a.txt" under "/t" becomes "sub/a.txt".
        result.emplace(path.mid(AFolder.size() + 1), state);
    }
    return result;
}

void SetModificationTime(const QString& APath, qint64 ASecondsSinceEpoch)
{
    struct timespec times[2];
    times[0].tv_sec = ASecondsSinceEpoch;
    times[0].tv_nsec = 0;
    // Access time and modification time are both set to the same whole second.
    times[1] = times[0];
    utimensat(AT_FDCWD, QFile::encodeName(APath).constData(), times, 0);
}

void SetMode(const QString& APath, unsigned AMode)
{
    chmod(QFile::encodeName(APath).constData(), AMode);
}

void PrintTo(const TFileState& AState, std::ostream* AOut)
{
    *AOut << "{" << AState.Content.size() << " bytes \"" << AState.Content.left(40).toStdString() << "\", mode 0"
          << std::oct << AState.Mode << std::dec << "}";
}

unsigned DefaultFileMode()
{
    // The umask can only be read by setting it, so it is swapped and restored at once. For
    // example, a mask of 022 gives 0644.
    mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}
