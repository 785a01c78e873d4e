#pragma once
// Where a key of a file list lies in the folder an update writes to, decided in one place for
// both engines. Keys compare without regard to case while this file system does not: a key
// takes the spelling of the entry already on disk that equals it ignoring case (folder parts
// and the file alike), so a file is replaced, never doubled, and a name the server spells in
// capitals still lands on the file the client starts. A part that does not exist yet keeps the
// key's spelling.
//
// A symbolic link below the root is never passed through: a path whose folder part is a link
// raises, wherever the link leads (outside, a file would be written or deleted there; inside,
// two keys would name one file). A link as the last part is the file itself and is replaced or
// removed as a link.
//
// Listings of folders are kept for the life of the object (one update): an entry the update
// moves aside is still taken as the spelling of its key, and a part that does not exist yet is
// added with the spelling of the first key that named it, which keeps two instructions for one
// file on that one file.

#include <QHash>
#include <QString>
#include <QStringList>

class TTargetPaths {
public:
    explicit TTargetPaths(const QString& ARoot);

    // The native path of AKey below the root. Raises ENError "Недопустимое имя файла: <key>"
    // for a key that could leave the root, "Файл <name> лежит вне папки программы <root>" when
    // a folder part is a symbolic link, and the case-twins message when a folder holds two
    // entries equal to a part ignoring case. AName is what the messages call the file (the
    // server's name, or the key).
    QString Resolve(const QString& AKey, const QString& AName);

    // True when a folder part of ARelative (native, relative to ARoot) is a symbolic link.
    static bool LeadsThroughLink(const QString& ARoot, const QString& ARelative);

    // The message for two entries of AFolder whose names differ only in case.
    static QString CaseTwinsMessage(const QString& AFolder, const QString& AFirst, const QString& ASecond);

private:
    // The entries of the folder by name folded to one case.
    const QHash<QString, QStringList>& Listing(const QString& AFolder);

    QString FRoot;
    QHash<QString, QHash<QString, QStringList>> FListings;
};
