#pragma once
// The files below a root folder that match a list of path masks, keyed by their path relative
// to the root with "\" between folder parts ("Reports\a.fr3"). Keys compare without regard to
// case; the list owns its descriptions.
//
// A mask is a relative path whose every part is a wildcard pattern (Part "\" Part ...): earlier
// parts select sub-folders, and at every level the files matching the current part are listed,
// so "Reports\*.fr3" also lists a file called "Reports" in the root.
//
// On this system a name may hold "\", and two names may differ only in case. A key must never
// leave the root nor stand for two files, so a file or folder whose name holds "\" or is no
// valid text (its key would stand for other bytes) or holds a control character is not listed
// (the log names it, its control characters made visible), and
// FindCaseTwins tells the caller of two keys equal ignoring case. The transaction's own files
// (".~new", ".~del", the journal, the lock, the release record) and a signed release's
// manifest and signature in the root are never listed.

#include "files/FileInfo.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// What a listing does with a symbolic link. A link to a file is listed as the file it names
// (a copy reads through it; the update replaces or removes the link itself), with FollowInside
// only while it stays inside the root, like a link to a folder.
enum class TFolderLinks {
    // Not entered (the log names it): in a folder the update writes, a file reached through a
    // link would be written or deleted wherever the link leads, and a link to another part of
    // the folder would make two keys of one file.
    Skip,
    // Entered (or listed) when what it names lies inside the root; a link that leads out of the
    // root raises ENError "Ссылка <path> ведёт за пределы папки <root>.": a folder read as a
    // reference must not bring in files from anywhere, nor be taken as lacking what lies
    // behind the link.
    FollowInside,
};

class TFilesList {
public:
    TFilesList() = default;
    TFilesList(const TFilesList&) = delete;
    TFilesList& operator=(const TFilesList&) = delete;
    virtual ~TFilesList() = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    const QString& Key(int AIndex) const { return FItems[static_cast<size_t>(AIndex)].Key; }
    TFileInfo* GetData(int AIndex) const { return FItems[static_cast<size_t>(AIndex)].Data.get(); }
    // Replaces (and frees) the description at AIndex.
    void SetData(int AIndex, std::unique_ptr<TFileInfo> AData);
    int AddData(const QString& AKey, std::unique_ptr<TFileInfo> AData);
    // Index of that very object, -1 when the list does not hold it.
    int IndexOfData(const TFileInfo* AData) const;
    // Index of the first entry with the key (ignoring case), -1 when none.
    int IndexOf(const QString& AKey) const;
    void Delete(int AIndex);
    void Clear() { FItems.clear(); }
    // Stable sort by key ignoring case (keys spelt differently in exact order); duplicates stay.
    void Sort();

    // Fills the list from ARootDir; true when it holds at least one entry. A missing root gives
    // false. Every mask is checked before any folder is read: an invalid one raises EOSError.
    // A folder that cannot be read raises EOSError naming it; the list is then left empty.
    bool BuildFileList(const QStringList& AMasks, const QString& ARootDir,
                       TFolderLinks ALinks = TFolderLinks::Skip);
    // Creates the list into AList; when nothing matched AList is left empty.
    static bool BuildFileList(const QStringList& AMasks, const QString& ARootDir,
                              std::unique_ptr<TFilesList>& AList, TFolderLinks ALinks = TFolderLinks::Skip);
    // The recursive step for one mask: ADir is relative to ARoot, in key form.
    void Build(const QString& ARoot, const QString& ADir, int AOffset, const QStringList& AMaskParts);

    // Splits a mask into its parts, raising EOSError when a part is not a valid pattern.
    static QStringList MaskParts(const QString& AMask);

    // Joins the root folder and a key into a native path (the root itself for an empty key).
    // A key that could leave the root (an empty, "." or ".." part, a "/") raises ENError
    // "Недопустимое имя файла: <key>".
    static QString KeyToPath(const QString& ARoot, const QString& AKey);
    // True when every part of the key is a plain name: not empty, not "." or "..", no "/" and
    // no control character (C0, DEL, C1), which would reach a terminal or the log as a command.
    static bool IsSafeKey(const QString& AKey);
    // True when the name holds a control character (C0, DEL or C1).
    static bool HasControlCharacter(const QString& AName);

    // Two keys of the (sorted) list equal ignoring case but spelt differently: two files that
    // the list's keys cannot tell apart. False when there are none.
    bool FindCaseTwins(QString& AFirst, QString& ASecond) const;

private:
    struct TItem {
        QString Key;
        std::unique_ptr<TFileInfo> Data;
    };
    bool EnterFolderLink(const QString& AFolder, const QString& AName) const;
    // Raises the ENError of a link that leads out of the root (FollowInside).
    void RaiseOnLinkOut(const QString& AFolder, const QString& AName) const;

    std::vector<TItem> FItems;
    // During BuildFileList: what links to folders mean, and the root's real path.
    TFolderLinks FLinks = TFolderLinks::Skip;
    QString FRealRoot;
    // During BuildFileList: the folders already read.
    const class TFolderPrefetch* FPrefetch = nullptr;
};
