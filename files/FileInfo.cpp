/*
 * Describes one file for the update's comparisons, built from given values, a folder entry or a
 * path lookup. It keeps the file-system facts the CRC cache checks and computes the content's
 * CRC-32 only when asked. Equals compares size and write time, and adds the sums only while the
 * global CompareByCRC is on.
 */
#include "files/FileInfo.h"

#include "common/FileUtils.h"
#include "platform/FileHelpers.h"

bool CompareByCRC = false;

TFileInfo::TFileInfo(const QString& AFileName, const QString& AFilePath, qint64 ASize, TDateTime AFileTime)
    : FPath(AFilePath), FFileName(AFileName), FDT(AFileTime), FSize(ASize)
{
}

TFileInfo::TFileInfo(const QString& APath, const TFolderEntry& ASearchRec)
{
    Assign(APath, ASearchRec);
}

TFileInfo::TFileInfo(const QString& AFullFileName)
{
    int slash = AFullFileName.lastIndexOf(u'/');
    QString folder = slash < 0 ? QString() : AFullFileName.left(slash);
    TFolderEntry entry;
    // An empty file is treated like a missing one: nothing is assigned, so the name stays empty
    // and CalcCRC32 leaves the sum at 0.
    if (StatPath(AFullFileName, entry) && entry.Size != 0)
        Assign(folder, entry);
}

void TFileInfo::Assign(const QString& APath, const TFolderEntry& ASearchRec)
{
    FPath = APath;
    FFileName = ASearchRec.Name;
    FSize = ASearchRec.Size;
    FDT = DateTime::FromTimespec(ASearchRec.WriteTime);
    FMode = ASearchRec.Mode;
    FDevice = ASearchRec.Device;
    FInode = ASearchRec.Inode;
    FWriteTime = ASearchRec.WriteTime;
    FChangeTime = ASearchRec.ChangeTime;
}

QString TFileInfo::FullPath() const
{
    return FPath + u'/' + FFileName;
}

bool TFileInfo::Equals(const TFileInfo* Obj) const
{
    if (Obj == this)
        return true;
    // Size and time are checked before any sum, so files that differ there are never read.
    if (!Obj || FSize != Obj->FSize || FDT != Obj->FDT)
        return false;
    if (CompareByCRC && CRC32() != Obj->CRC32())
        return false;
    return true;
}

bool TFileInfo::CompareFilesEquals(const QString& AFileName1, const QString& AFileName2, bool AUseCRC)
{
    if (AFileName1.isEmpty() || AFileName2.isEmpty() || !FileExists(AFileName1) || !FileExists(AFileName2))
        return false;
    TFileInfo first(AFileName1);
    TFileInfo second(AFileName2);
    CompareByCRC = AUseCRC;
    return first.Equals(&second);
}

quint32 TFileInfo::CRC32() const
{
    if (FCRC32 == 0)
        CalcCRC32();
    return FCRC32;
}

void TFileInfo::CalcCRC32() const
{
    // Cleared first, so a vanished file yields 0 instead of a sum kept from earlier.
    FCRC32 = 0;
    QString path = FullPath();
    if (!FFileName.isEmpty() && FileExists(path))
        FCRC32 = FileCRC32(path);
}
