#pragma once
// The published files "get_file" serves, kept open from one chunk to the next. A download
// asks for a file a hundred KB at a time, and resolving the client's name anew for each chunk
// (every part of the path looked up ignoring case, the whole path made canonical to prove it
// stays inside the root) and opening the file again cost more than reading the chunk.
//
// A kept file is used only while the path it was resolved to still names the very same file
// (device and inode): a file replaced (renamed over, or a folder on the way swapped for a
// link) is resolved and opened anew, with every check of the published tree, so a chunk is
// always read from the file the name stands for now. Thread-safe.

#include "tools/appserver/PublishedTree.h"

#include <QString>

#include <list>
#include <memory>
#include <mutex>

class TOpenFiles {
public:
    // An open descriptor, closed when the last chunk reading it is done.
    class TDescriptor {
    public:
        explicit TDescriptor(int AFd) : FFd(AFd) {}
        ~TDescriptor();
        TDescriptor(const TDescriptor&) = delete;
        TDescriptor& operator=(const TDescriptor&) = delete;
        int Get() const { return FFd; }

    private:
        int FFd;
    };

    struct TOpened {
        // Size and times as of this call.
        TPublishedFile File;
        // Null when the file could not be opened (only an empty file is served then).
        std::shared_ptr<const TDescriptor> Fd;
    };

    explicit TOpenFiles(const TPublishedTree& ATree, size_t ACapacity = 64);

    // The published file a client names, open; raises the tree's EServerFault when the name
    // is not one it serves.
    TOpened Open(const QString& AWireName);

private:
    struct TEntry {
        QString WireName;
        TPublishedFile File;
        dev_t Device = 0;
        std::shared_ptr<const TDescriptor> Fd;
    };

    // The kept entry for the name, still naming the same file, with its size and times now.
    bool TakeKept(const QString& AWireName, TOpened& AOpened);
    void Keep(TEntry AEntry);

    const TPublishedTree& FTree;
    const size_t FCapacity;
    std::mutex FLock;
    // Most recently used first.
    std::list<TEntry> FEntries;
};
