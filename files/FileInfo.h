#pragma once
// One file's description as the update compares it: name, folder, size, last write time and,
// on demand, the CRC-32 of its content. Main thread only (CompareByCRC is a plain variable).

#include "platform/DateTime.h"
#include "platform/FolderListing.h"

#include <QString>

// When on, TFileInfo::Equals also compares the CRC-32 sums. Only CompareFilesEquals changes it,
// and its setting stays in force after that call.
extern bool CompareByCRC;

class TFileInfo {
public:
    TFileInfo(const QString& AFileName, const QString& AFilePath, qint64 ASize, TDateTime AFileTime);
    // From an entry found in the folder APath.
    TFileInfo(const QString& APath, const TFolderEntry& ASearchRec);
    // Looks the file up; a missing or empty file leaves the description blank.
    explicit TFileInfo(const QString& AFullFileName);
    virtual ~TFileInfo() = default;

    // Size and time (and CRC-32 while CompareByCRC is on); names and folders are not compared.
    bool Equals(const TFileInfo* Obj) const;
    // Compares two files on disk; sets CompareByCRC to AUseCRC.
    static bool CompareFilesEquals(const QString& AFileName1, const QString& AFileName2, bool AUseCRC);

    const QString& Path() const { return FPath; }
    const QString& FileName() const { return FFileName; }
    QString FullPath() const;
    TDateTime FileTime() const { return FDT; }
    qint64 Size() const { return FSize; }
    int Tag() const { return FTag; }
    void SetTag(int ATag) { FTag = ATag; }
    // Mode bits of the file as found (0 for a description made from values).
    mode_t Mode() const { return FMode; }
    // What the file system said of the file when it was found (zero for a description made
    // from values): together they tell whether the content may have changed since.
    dev_t Device() const { return FDevice; }
    ino_t Inode() const { return FInode; }
    const struct timespec& WriteTimespec() const { return FWriteTime; }
    const struct timespec& ChangeTime() const { return FChangeTime; }

    // Computed on first read and kept; a sum of 0 (empty or missing file) is computed again.
    quint32 CRC32() const;
    void CalcCRC32() const;
    // A sum known without reading the file (one kept from an earlier run).
    void SetCRC32(quint32 ACRC32) const { FCRC32 = ACRC32; }

private:
    void Assign(const QString& APath, const TFolderEntry& ASearchRec);

    QString FPath;
    QString FFileName;
    TDateTime FDT = 0;
    mutable quint32 FCRC32 = 0;
    qint64 FSize = 0;
    int FTag = 0;
    mode_t FMode = 0;
    dev_t FDevice = 0;
    ino_t FInode = 0;
    struct timespec FWriteTime {};
    struct timespec FChangeTime {};
};
