#pragma once
// A file's version block, read back without loading the file.
//
// Our ELF files carry it in the section ".updater_version" (written at link time by the CMake
// function updater_version_block(), or stamped into a copy of a file with objcopy). The section
// is text, ending at the first NUL or at its end:
//
//   UPDATERVERSION 1
//   FileVersion=2.4.0.1
//   ProductVersion=2.4.0.1
//   Translation=0419 04e3
//   ProductName=ClientUpdater
//   FileDescription=Client application updater
//
// Lines are "Key=Value" ("\n" or "\r\n" ends them). "Translation" lists the string tables as
// pairs of four hexadecimal digits, language then code page; plain keys belong to the first
// table, and a key written "041904e3\Key" belongs to the table it names. FileVersion and
// ProductVersion are major.minor.release.build (missing numbers are 0, each one 0-65535) and
// give the fixed block. A file without the section has no version.

#include <QByteArray>
#include <QString>

#include <cstdint>

// The fixed part of a version block, in the layout the system has always used.
struct TFixedFileInfo {
    uint32_t Signature = 0xFEEF04BD;
    uint32_t StrucVersion = 0x00010000;
    uint32_t FileVersionMS = 0;
    uint32_t FileVersionLS = 0;
    uint32_t ProductVersionMS = 0;
    uint32_t ProductVersionLS = 0;
    uint32_t FileFlagsMask = 0x3F;
    uint32_t FileFlags = 0;
    uint32_t FileOS = 0;
    uint32_t FileType = 0;
    uint32_t FileSubtype = 0;
    uint32_t FileDateMS = 0;
    uint32_t FileDateLS = 0;
};

struct TFileVersionInfo {
    // Size of the version block; 0 when the file has none.
    int FSize = 0;
    // The block's bytes; empty when there is none or it cannot be read.
    QByteArray FInfo;

    // Reads the block of AFileName; an empty name stands for the running executable.
    void Init(const QString& AFileName);
    // The trimmed value of AKey in the string table of the first translation; empty when there
    // is no block, no translation or no such key.
    QString GetValue(const QString& AKey) const;
    // False when there is no block or it has no valid FileVersion.
    bool GetFixedInfo(TFixedFileInfo& AInfo) const;
    // "major.minor", or with AFull "major.minor.release.build"; empty without a fixed block.
    QString GetVersion(bool AFull) const;
};

// The version of a file / of the running executable, as TFileVersionInfo::GetVersion.
QString GetFileVersionStr(const QString& AFileName, bool AFull);
QString GetAppVersionStr(bool AFull);

// The section name and the block's first line.
inline constexpr char VersionSectionName[] = ".updater_version";
inline constexpr char VersionBlockHeader[] = "UPDATERVERSION 1";
