#pragma once
// Reads one named section of an ELF file as data, without loading or running the file. Our
// binaries carry blocks (version, type library) in sections of their own that are read this way.

#include <QByteArray>
#include <QString>

enum class TElfSectionResult {
    esOk,
    esCannotOpen,    // the file cannot be opened or read
    esNotElf,        // not an ELF file, or one whose headers do not hold together
    esNoSection,     // a sound ELF file without that section
};

// At most AMaxSize bytes are read; a larger section counts as broken (esNotElf). On esOk,
// AContents holds the section's bytes and AReason (when given) is emptied; otherwise AReason says
// what went wrong.
TElfSectionResult ReadElfSection(const QString& AFileName, const QByteArray& ASectionName,
                                 QByteArray& AContents, QString* AReason = nullptr,
                                 qint64 AMaxSize = 1 << 20);
