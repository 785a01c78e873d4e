#pragma once
// The folders a file listing is going to enter, read ahead by a few threads at once: listing a
// program folder of some ten thousand files is mostly waiting for the kernel to look up and
// describe each entry, which several cores do side by side. The listing itself still walks
// the folders in its own order on its own thread (its log lines, its errors and the links it
// meets stay where they were); it only finds most folders already read.

#include "platform/FolderListing.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class TFolderPrefetch {
public:
    // Reads ARoot and every folder below it that the masks (split into parts) lead into along
    // plain folders: a link, a name that is no valid text or holds a control character or "\"
    // is left for the listing to decide. A folder that cannot be read is left out too: the
    // listing reads it again and reports it.
    void Run(const QString& ARoot, const QList<QStringList>& AMasks);
    // The entries of the folder APath as read ahead; false when it was not read.
    bool Find(const QString& APath, QList<TFolderEntry>& AEntries) const;

private:
    QHash<QString, QList<TFolderEntry>> FListings;
};
