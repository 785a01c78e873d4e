#pragma once
// The published reference folder: lists the files of resources by their masks and resolves a
// client's file name to a file under the root. Nothing outside the root is ever listed or
// served: names with "..", absolute names and names that leave the root through a symbolic
// link are refused, and so are files that no published mask covers.
// CRC-32 sums are cached by path, size, modification and change times and inode, so repeated
// comparisons read each unchanged file once. A listing is kept while the kernel reports no
// change in any of its folders, so comparing against an unchanged tree stats no file.
// Thread-safe.

#include "tools/appserver/ResourceList.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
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

class TFolderWatch;

// Hashes and compares texts with ASCII letters taken in lower case (other bytes as they are),
// so a client's name in any case of ASCII letters finds the lower-case key with no copy.
struct TAsciiFoldedHash {
    using is_transparent = void;
    size_t operator()(std::string_view AText) const;
};
struct TAsciiFoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view A, std::string_view B) const;
};

// The files of a set of resources as one listing found them; shared by every request that
// finds the tree unchanged since.
struct TPublishedListing {
    std::vector<TPublishedFile> Files;
    // Each file's index by its LowerKey in UTF-8.
    std::unordered_map<std::string, size_t, TAsciiFoldedHash, TAsciiFoldedEqual> ByLowerKey;
    // Files[i]'s CRC-32 once summed, with bit 32 set; 0 until then.
    std::unique_ptr<std::atomic<quint64>[]> Sums;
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
    // The same files, from the last listing of the same resources while the tree has not
    // changed since (nothing is read from disk then), else from a new listing.
    std::shared_ptr<const TPublishedListing> Listing(const QStringList& AResourceNames) const;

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
    // The sum of a listing's file, kept with the listing once known.
    quint32 Crc32(const TPublishedListing& AListing, size_t AIndex) const;

    // The folders of the current listing that ~TPublishedTree still watches (for tests: 0 when
    // no listing is kept).
    size_t KeptFolderCount() const;

    ~TPublishedTree();

private:
    struct TFolderId {
        std::string Path;
        quint64 Device;
        quint64 Inode;
    };
    // What a listing learns of the tree besides its files: whether it may be kept.
    struct TWalkState {
        TFolderWatch* Watch = nullptr;
        bool Keepable = false;
        std::vector<TFolderId> Folders;
    };
    bool InsideRoot(const std::string& APath) const;
    void Walk(const std::string& ADir, const QString& AKeyPrefix, int AOffset, const QStringList& AParts,
        QHash<QString, TPublishedFile>& AFound, TWalkState& AState) const;
    std::shared_ptr<TPublishedListing> NewListing(const QList<QStringList>& AMasks, TWalkState& AState) const;
    bool KeptListingHolds(const QList<QStringList>& AMasks) const;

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

    // The last listing while it may be trusted (FKeptWatch reports no change and each folder
    // is still the one listed: no file system mounted over it since).
    mutable QMutex FListingLock;
    mutable QList<QStringList> FKeptMasks;
    mutable std::shared_ptr<const TPublishedListing> FKept;
    mutable std::unique_ptr<TFolderWatch> FKeptWatch;
    mutable std::vector<TFolderId> FKeptFolders;
};
