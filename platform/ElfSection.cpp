/*
 * Finds a named section of an ELF file by reading its headers with bounds-checked reads at file
 * offsets. ReadHeader checks the identification and learns where the section table lies, how wide
 * its entries are, how many there are and which one holds the section names. Find then loads that
 * name table, walks the entries, compares each name and reads the matching section's bytes.
 * ReadElfSection opens the file, runs the two steps in that order and turns each failure into a
 * result code with a reason.
 */
#include "platform/ElfSection.h"

#include <QFile>

#include <cstring>
#include <elf.h>

namespace {

// The fields we need from a section header, whatever the file's class.
struct SectionHeader {
    // An offset into the section-name table. For section 0, Section stores sh_link here instead.
    quint32 Name = 0;
    quint32 Type = 0;
    quint64 Offset = 0;
    quint64 Size = 0;
};

// ReadHeader must succeed before Section or Find is used, since it sets every field they read.
class ElfReader {
public:
    explicit ElfReader(QFile& AFile) : FFile(AFile) {}

    bool ReadAt(quint64 AOffset, void* ABuffer, quint64 ASize)
    {
        // The test is written as ASize > size - AOffset so the sum cannot overflow. For a 100-byte
        // file, offset 90 and size 20 give 20 > 10, which is refused.
        if (AOffset > quint64(FFile.size()) || ASize > quint64(FFile.size()) - AOffset)
            return false;
        return FFile.seek(qint64(AOffset)) && FFile.read(static_cast<char*>(ABuffer), qint64(ASize)) == qint64(ASize);
    }

    bool ReadHeader(QString& AReason)
    {
        unsigned char ident[EI_NIDENT];
        // A file shorter than the identification fails here just like a wrong magic.
        if (!ReadAt(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
            AReason = QStringLiteral("not an ELF file");
            return false;
        }
        // Only little-endian files of the 32- or 64-bit class are accepted.
        if (ident[EI_DATA] != ELFDATA2LSB || (ident[EI_CLASS] != ELFCLASS64 && ident[EI_CLASS] != ELFCLASS32)) {
            AReason = QStringLiteral("unsupported ELF class or byte order");
            return false;
        }
        F64 = ident[EI_CLASS] == ELFCLASS64;
        quint64 sectionCount, stringIndex;
        if (F64) {
            Elf64_Ehdr header;
            if (!ReadAt(0, &header, sizeof header))
                return Broken(AReason);
            FSectionOffset = header.e_shoff;
            FEntrySize = header.e_shentsize;
            sectionCount = header.e_shnum;
            stringIndex = header.e_shstrndx;
        } else {
            Elf32_Ehdr header;
            if (!ReadAt(0, &header, sizeof header))
                return Broken(AReason);
            FSectionOffset = header.e_shoff;
            FEntrySize = header.e_shentsize;
            sectionCount = header.e_shnum;
            stringIndex = header.e_shstrndx;
        }
        // A file with no section table has no sections, so Find then reports esNoSection.
        if (FSectionOffset == 0) {
            FCount = 0;
            return true;
        }
        // Entries narrower than the structure would overlap when read. Wider ones are fine, since
        // entries are located by FEntrySize.
        if (FEntrySize < (F64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr)))
            return Broken(AReason);
        // Large files keep the real counts in section 0.
        SectionHeader first;
        if (!Section(0, first))
            return Broken(AReason);
        // A zero e_shnum means the count is kept in section 0's size, for files with very many
        // sections.
        FCount = sectionCount == 0 ? first.Size : sectionCount;
        FStringIndex = stringIndex == SHN_XINDEX ? first.Name : stringIndex;
        // Caps the count and requires the name table to be one of the counted sections.
        if (FCount > 65536 * 16 || FStringIndex >= FCount)
            return Broken(AReason);
        return true;
    }

    // Section 0's link field holds the string table index when SHN_XINDEX is used.
    bool Section(quint64 AIndex, SectionHeader& AHeader)
    {
        // Offsets outside the file are left for ReadAt to refuse.
        quint64 offset = FSectionOffset + AIndex * FEntrySize;
        if (F64) {
            Elf64_Shdr s;
            if (!ReadAt(offset, &s, sizeof s))
                return false;
            AHeader = {s.sh_name, s.sh_type, s.sh_offset, s.sh_size};
            if (AIndex == 0)
                AHeader.Name = s.sh_link;
        } else {
            Elf32_Shdr s;
            if (!ReadAt(offset, &s, sizeof s))
                return false;
            AHeader = {s.sh_name, s.sh_type, s.sh_offset, s.sh_size};
            if (AIndex == 0)
                AHeader.Name = s.sh_link;
        }
        return true;
    }

    TElfSectionResult Find(const QByteArray& AName, QByteArray& AContents, QString& AReason, qint64 AMaxSize)
    {
        if (FCount == 0) {
            AReason = QStringLiteral("no section \"%1\"").arg(QString::fromLatin1(AName));
            return TElfSectionResult::esNoSection;
        }
        SectionHeader strings;
        // Caps the name table at 16 MB before allocating a buffer for it.
        if (!Section(FStringIndex, strings) || strings.Size > 16 * 1024 * 1024) {
            Broken(AReason);
            return TElfSectionResult::esNotElf;
        }
        QByteArray names(qsizetype(strings.Size), '\0');
        if (!ReadAt(strings.Offset, names.data(), strings.Size)) {
            Broken(AReason);
            return TElfSectionResult::esNotElf;
        }
        // Starts at 1 because entry 0 is the null section, whose fields carry the extended counts.
        for (quint64 i = 1; i < FCount; ++i) {
            SectionHeader section;
            if (!Section(i, section)) {
                Broken(AReason);
                return TElfSectionResult::esNotElf;
            }
            // A name offset past the table is skipped rather than treated as broken.
            if (section.Name >= quint64(names.size()))
                continue;
            const char* name = names.constData() + section.Name;
            // The length scan is bounded by the rest of the table, so an unterminated name cannot
            // run past it. Lengths must be equal, so ".ver" does not match ".version".
            if (qstrnlen(name, names.size() - section.Name) != quint64(AName.size())
                || std::memcmp(name, AName.constData(), AName.size()) != 0)
                continue;
            // SHT_NOBITS sections occupy no bytes in the file, and an oversized section is refused
            // before any allocation.
            if (section.Type == SHT_NOBITS || qint64(section.Size) > AMaxSize) {
                AReason = QStringLiteral("section \"%1\" has no readable contents").arg(QString::fromLatin1(AName));
                return TElfSectionResult::esNotElf;
            }
            AContents.resize(qsizetype(section.Size));
            // On a failed read the contents are emptied, so the caller never gets part of a
            // section.
            if (!ReadAt(section.Offset, AContents.data(), section.Size)) {
                AContents.clear();
                Broken(AReason);
                return TElfSectionResult::esNotElf;
            }
            AReason.clear();
            return TElfSectionResult::esOk;
        }
        AReason = QStringLiteral("no section \"%1\"").arg(QString::fromLatin1(AName));
        return TElfSectionResult::esNoSection;
    }

private:
    // Always returns false, so callers can write return Broken(AReason).
    static bool Broken(QString& AReason)
    {
        AReason = QStringLiteral("broken ELF headers");
        return false;
    }

    QFile& FFile;
    bool F64 = true;
    quint64 FSectionOffset = 0;
    quint64 FEntrySize = 0;
    quint64 FCount = 0;
    quint64 FStringIndex = 0;
};

} // namespace

// Clearing AContents first leaves it empty on every result but esOk.
TElfSectionResult ReadElfSection(const QString& AFileName, const QByteArray& ASectionName,
                                 QByteArray& AContents, QString* AReason, qint64 AMaxSize)
{
    AContents.clear();
    QString reason;
    TElfSectionResult result;
    QFile file(AFileName);
    // An open failure gives esCannotOpen with Qt's error text, and a bad header gives esNotElf.
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
        result = TElfSectionResult::esCannotOpen;
    } else {
        ElfReader reader(file);
        if (!reader.ReadHeader(reason))
            result = TElfSectionResult::esNotElf;
        else
            result = reader.Find(ASectionName, AContents, reason, AMaxSize);
    }
    // The reason is built locally so that AReason may be null.
    if (AReason)
        *AReason = reason;
    return result;
}
