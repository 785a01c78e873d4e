#pragma once
// A private temporary folder for one test, removed with everything in it afterwards.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TempFolder {
public:
    TempFolder();

    // Native path of the folder, without a trailing separator.
    QString Path() const { return FDir.path(); }
    // Native path of a name inside the folder ("a/b.txt").
    QString FilePath(const QString& ARelative) const;

    // Writes a file (creating its folders) and returns its native path.
    QString Write(const QString& ARelative, const QByteArray& AContent) const;
    QByteArray Read(const QString& ARelative) const;
    bool Exists(const QString& ARelative) const;

private:
    QTemporaryDir FDir;
};
