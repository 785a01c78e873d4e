#pragma once
// An ini file held in memory: sections and keys in file order, names compared ignoring case.
//
// Reading: blank lines and lines starting with ";" are skipped; "[name]" opens a section; any
// other line inside a section is "key=value" (a line without "=" is a key with an empty value);
// blanks around section names, keys and values are removed; lines before the first section are
// ignored. A repeated section continues the first one of that name; of repeated keys the first
// one answers. The text is UTF-8 or UTF-16 (little or big endian) when the file begins with the
// byte-order mark of one of them; without a mark it is UTF-8 when the bytes are valid UTF-8,
// otherwise the Windows peers' code page (PeerCodePage), so files written on Windows stay
// readable.
//
// Writing back (UpdateFile) keeps the encoding the file was read in, writes "[name]", the
// "key=value" lines and an empty line per section with CR LF line ends, and replaces the file
// in one step. Comments are not kept.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

class TMemIniFile {
public:
    // ieAnsi: the peers' code page; ieUtf8Plain: UTF-8 without a byte-order mark.
    enum TIniEncoding { ieAnsi, ieUtf8, ieUtf16LE, ieUtf16BE, ieUtf8Plain };

    TMemIniFile() = default;
    // Reads AFileName; a file that does not exist gives an empty ini. Raises EFOpenError when an
    // existing file cannot be read.
    explicit TMemIniFile(const QString& AFileName);

    // The ini read from text; FileName stays as given (empty by default).
    static TMemIniFile FromText(const QString& AText, const QString& AFileName = QString());

    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& AFileName) { FFileName = AFileName; }
    TIniEncoding Encoding() const { return FEncoding; }
    void SetEncoding(TIniEncoding AEncoding) { FEncoding = AEncoding; }

    QString ReadString(const QString& ASection, const QString& AIdent, const QString& ADefault = QString()) const;
    void WriteString(const QString& ASection, const QString& AIdent, const QString& AValue);
    // The integer value in decimal (or hexadecimal with "0x" or "$"); ADefault when it is none.
    int ReadInteger(const QString& ASection, const QString& AIdent, int ADefault) const;
    void WriteInteger(const QString& ASection, const QString& AIdent, int AValue);

    // Section names in file order.
    QStringList ReadSections() const;
    // Keys of a section in file order; empty when the section is missing.
    QStringList ReadSection(const QString& ASection) const;
    // "key=value" lines of a section in file order.
    QStringList ReadSectionValues(const QString& ASection) const;
    bool SectionExists(const QString& ASection) const;
    bool ValueExists(const QString& ASection, const QString& AIdent) const;
    void EraseSection(const QString& ASection);
    void DeleteKey(const QString& ASection, const QString& AIdent);
    void Clear();

    // Replaces the content with the parsed AText / gives the content as text.
    void SetText(const QString& AText);
    QString Text() const;

    // Writes the content to FileName. Raises EFCreateError when it cannot.
    void UpdateFile() const;

    // The text of a file's bytes by its byte-order mark; without one, UTF-8 when valid, else the
    // peers' code page.
    static QString DecodeText(const QByteArray& ABytes, TIniEncoding* AEncoding = nullptr);
    static QByteArray EncodeText(const QString& AText, TIniEncoding AEncoding);

private:
    struct TEntry {
        QString Name;
        QString Value;
    };
    struct TSection {
        QString Name;
        std::vector<TEntry> Entries;
    };

    const TSection* FindSection(const QString& AName) const;
    TSection* FindSection(const QString& AName);
    static const TEntry* FindEntry(const TSection& ASection, const QString& AName);

    QString FFileName;
    // A new file is written as UTF-8 without a mark, like any local text file.
    TIniEncoding FEncoding = ieUtf8Plain;
    std::vector<TSection> FSections;
};
