#pragma once
// The published reference folder: lists the files of resources by their masks and resolves a
// client's file name to a file under the root. Nothing outside the root is ever listed or
// served: names with "..", absolute names and names that leave the root through a symbolic
// link are refused, and so are files that no published mask covers.
// CRC-32 sums are cached by path, size, modification and change times and inode, so repeated
// comparisons read each unchanged file once. Thread-safe.

#include "tools/appserver/ResourceList.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <atomic>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

struct TPublishedFile {
    QString Key;       // relative path, folder parts joined with "\"
    QString LowerKey;  // Key in lower case, the form files are matched by
    std::string Path;  // native path under the root
    qint64 Size = 0;
    struct timespec ModTime {};
    // Moves with every write, even one whose modification time was set back afterwards.
    struct timespec ChangeTime {};
    quint64 Inode = 0;
};

class TPublishedTree {
public:
    // Raises EConvertError when the root is not an existing folder.
    TPublishedTree(const QString& ARoot, TResourceList AResources);

    const QString& Root() const { return FRoot; }
    const TResourceList& Resources() const { return FResources; }

    // The files of the named resources, each key (ignoring case) once, in no particular order.
    // Raises EServerFault for an unknown resource name.
    std::vector<TPublishedFile> List(const QStringList& AResourceNames) const;

    // The masks of the named resources (EServerFault for an unknown name).
    QList<QStringList> MasksOf(const QStringList& AResourceNames) const;

    // The file a client names (key form, "\" or "/" between parts, an optional leading "\").
    // Raises EServerFault with the reason when it is not a published file under the root.
    TPublishedFile Resolve(const QString& AWireName) const;

    // Splits a client's name into its parts; raises EServerFault for "..", ".", empty parts,
    // absolute names (leading "/", "\\", a drive) and names that hold ":".
    static QStringList SafeParts(const QString& AWireName);
    // The same parts joined by "\": the key the name stands for.
    static QString SafeKey(const QString& AWireName);

    quint32 Crc32(const TPublishedFile& AFile) const;

private:
    bool InsideRoot(const std::string& APath) const;
    void Walk(const std::string& ADir, const QString& AKeyPrefix, int AOffset, const QStringList& AParts,
        QHash<QString, TPublishedFile>& AFound) const;

    QString FRoot;
    std::string FRootNative;
    TResourceList FResources;

    struct TCrcEntry {
        qint64 Size;
        qint64 ModNanos;
        qint64 ChangeNanos;
        quint64 Inode;
        quint32 Crc;
    };
    mutable QMutex FCrcLock;
    mutable std::unordered_map<std::string, TCrcEntry> FCrcCache;
    mutable std::atomic<qsizetype> FListedBefore {0};
};
