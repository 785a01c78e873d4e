/*
 * Wraps a QTemporaryDir, throwing at construction when it cannot be made, and resolves relative
 * names inside it for writing, reading and existence checks.
 */
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

TempFolder::TempFolder()
{
    if (!FDir.isValid())
        throw std::runtime_error("cannot create a temporary folder: " + FDir.errorString().toStdString());
}

QString TempFolder::FilePath(const QString& ARelative) const
{
    return FDir.filePath(ARelative);
}

QString TempFolder::Write(const QString& ARelative, const QByteArray& AContent) const
{
    QString path = FilePath(ARelative);
    // Creates every missing parent folder, so a name like "a/b.txt" works in an empty folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Failing to open and a short write both throw; Truncate replaces any earlier content.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(AContent) != AContent.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

QByteArray TempFolder::Read(const QString& ARelative) const
{
    QFile file(FilePath(ARelative));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + file.fileName().toStdString());
    return file.readAll();
}

bool TempFolder::Exists(const QString& ARelative) const
{
    return QFileInfo::exists(FilePath(ARelative));
}
