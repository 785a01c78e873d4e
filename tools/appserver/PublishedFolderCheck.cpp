/*
 * Compares a published folder on disk with what its resources publish. CheckPublishedFolder lists
 * the files all resources cover, tries to open each one and checks its mode for other-read. It
 * then walks the whole folder and records each file whose lower-case key the listing lacks,
 * skipping the release's own files at the root. All three lists are sorted before returning.
 * PublishedFolderReport turns non-empty lists into log lines, each naming at most NamesShown
 * entries.
 */
#include "tools/appserver/PublishedFolderCheck.h"

#include "common/ReleaseManifest.h"
#include "platform/RegularFile.h"
#include "tools/appserver/LogText.h"

#include <QDirIterator>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// With 8 names, the first five are listed, followed by " and 3 more".
constexpr int NamesShown = 5;

// Names on disk may hold line feeds or escape sequences: written visibly, as the log writes
// request texts, so none acts on the terminal or forges a line of the journal.
QString Listed(const QStringList& ANames)
{
    std::string visible;
    AppendLogText(ANames.mid(0, NamesShown).join(QStringLiteral(", ")), visible);
    QString text = QString::fromStdString(visible);
    if (ANames.size() > NamesShown)
        text += QStringLiteral(" and %1 more").arg(ANames.size() - NamesShown);
    return text;
}

// Whether this process can read the file, opened as nothing from outside may hold it.
QString ReadFailure(const QString& APath)
{
    int error = 0;
    // Only whether opening succeeds matters; the descriptor is closed at once.
    const int fd = RegularFile::OpenForReading(APath, error);
    if (fd < 0)
        return RegularFile::ErrorText(error);
    ::close(fd);
    return QString();
}

} // namespace

TPublishedFolderCheck CheckPublishedFolder(const TPublishedTree& ATree)
{
    QStringList names;
    for (const TResource& resource : ATree.Resources().Resources)
        names.append(resource.Name);
    QSet<QString> covered;
    TPublishedFolderCheck check;
    for (const TPublishedFile& file : ATree.List(names)) {
        covered.insert(file.LowerKey);
        const QString failure = ReadFailure(QString::fromStdString(file.Path));
        if (!failure.isEmpty())
            check.Unreadable.append(file.Key + QStringLiteral(": ") + failure.toLower());
        struct stat st {};
        // stat follows links, so the mode checked is the target's. A failed stat adds nothing to
        // Private.
        if (::stat(file.Path.c_str(), &st) == 0 && (st.st_mode & S_IROTH) == 0)
            check.Private.append(file.Key);
    }
    const QString root = ATree.Root();
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // With root /srv/pub, the path /srv/pub/bin/app.exe gives the key bin\app.exe, in the form
        // the listing's LowerKey uses once lowered.
        const QString key = path.mid(root.size() + 1).replace(u'/', u'\\');
        // Release files are skipped only at the root, as the listing skips them only with an empty
        // key prefix.
        if (!key.contains(u'\\') && Release::IsReleaseFileName(key))
            continue;
        if (!covered.contains(key.toLower()))
            check.Uncovered.append(key);
    }
    check.Uncovered.sort();
    check.Unreadable.sort();
    check.Private.sort();
    return check;
}

QStringList PublishedFolderReport(const TPublishedFolderCheck& ACheck, bool ASigningStep)
{
    QStringList lines;
    if (!ACheck.Uncovered.isEmpty())
        lines << QStringLiteral("appserver: %1 published file(s) never sent to any client, as no resource's mask covers "
                                "them (see --resources): %2")
                     .arg(ACheck.Uncovered.size())
                     .arg(Listed(ACheck.Uncovered));
    if (!ACheck.Unreadable.isEmpty())
        lines << QStringLiteral("appserver: %1 published file(s) this server cannot read, so every client's download of "
                                "them fails (give the server's user the right to read them): %2")
                     .arg(ACheck.Unreadable.size())
                     .arg(Listed(ACheck.Unreadable));
    // ASigningStep affects only this third line.
    if (ASigningStep && !ACheck.Private.isEmpty())
        lines << QStringLiteral("appserver: %1 published file(s) other users may not read, so a server running as its "
                                "own user cannot send them (chmod a+r): %2")
                     .arg(ACheck.Private.size())
                     .arg(Listed(ACheck.Private));
    return lines;
}
