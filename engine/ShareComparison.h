#pragma once
// What a share update must do, decided from the two file lists alone: the keys to bring from
// the share (new or different by size and time) and the local keys the share no longer has.

#include "files/FilesList.h"

#include <QStringList>

struct TShareChanges {
    QStringList Copy;   // in the share list's order
    QStringList Delete; // in the local list's order
    int Count() const { return static_cast<int>(Copy.size() + Delete.size()); }
};

// Each share entry is matched with the first local entry of the same key (ignoring case) not
// yet matched; an unmatched share entry is copied, an unmatched local entry deleted. A local
// entry spelt in another case than the share's is the same file: it is compared like any other
// and, when it differs, copied onto the local spelling (the target keeps the name the client
// knows), never beside it.
TShareChanges CompareFileLists(const TFilesList& AShare, const TFilesList& ALocal);
