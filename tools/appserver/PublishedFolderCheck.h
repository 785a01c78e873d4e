#pragma once
// What an administrator must hear about a published folder before a client finds out: files
// that no resource's mask covers (never sent to any client, while both sides report success)
// and covered files that this process cannot read (every client's download of them fails).
// Told when the server starts and by the signing step, by name: the first few and a count.

#include "tools/appserver/PublishedTree.h"

#include <QString>
#include <QStringList>

struct TPublishedFolderCheck {
    QStringList Uncovered;  // keys, sorted
    QStringList Unreadable; // "key: reason", sorted
    QStringList Private;    // covered keys that other users may not read (mode without o+r), sorted
};

// Walks the whole folder once (links to folders are not entered, the release's own files and
// the transaction's names are never program files). Never raises for a file it cannot read.
TPublishedFolderCheck CheckPublishedFolder(const TPublishedTree& ATree);

// The lines to print, "appserver: ..." each; none when the folder is whole. The signing step
// (often run as root, who reads everything) also names the files other users may not read,
// which the service's own user then cannot.
QStringList PublishedFolderReport(const TPublishedFolderCheck& ACheck, bool ASigningStep);
