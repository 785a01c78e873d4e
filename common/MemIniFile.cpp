/*
 * Keeps an ini file as an ordered vector of sections, each an ordered vector of entries, and
 * converts it to and from text and bytes. The constructor and FromText fill it through SetText;
 * UpdateFile runs the other way, through Text and then EncodeText in the encoding DecodeText
 * found. Each lookup goes through FindSection and FindEntry, linear searches that ignore case and
 * return the first match, so with repeated keys the earliest one is read and changed. Pointers
 * they return point into the vectors and stay valid only until a section or entry is added or
 * removed.
 */
#include "common/MemIniFile.h"

#include "common/StringUtils.h"
#include "platform/AnsiCodePage.h"
#include "platform/FileHelpers.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace {

bool SameName(const QString& A, const QString& B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

} // namespace

TMemIniFile::TMemIniFile(const QString& AFileName) : FFileName(AFileName)
{
    // A missing file leaves the default encoding, so a later UpdateFile writes plain UTF-8.
    if (FileExists(AFileName))
        SetText(DecodeText(ReadFileBytes(AFileName), &FEncoding));
}

TMemIniFile TMemIniFile::FromText(const QString& AText, const QString& AFileName)
{
    TMemIniFile ini;
    ini.FFileName = AFileName;
    ini.SetText(AText);
    return ini;
}

QString TMemIniFile::DecodeText(const QByteArray& ABytes, TIniEncoding* AEncoding)
{
    TIniEncoding encoding = ieAnsi;
    QString text;
    // Marks are tested before the content, UTF-8's mark first. The mark is cut off before decoding
    // and reported in AEncoding, so EncodeText can write it back.
    if (ABytes.startsWith("\xEF\xBB\xBF")) {
        encoding = ieUtf8;
        text = QStringDecoder(QStringDecoder::Utf8).decode(ABytes.mid(3));
    } else if (ABytes.startsWith("\xFF\xFE")) {
        encoding = ieUtf16LE;
        text = QStringDecoder(QStringDecoder::Utf16LE).decode(ABytes.mid(2));
    } else if (ABytes.startsWith("\xFE\xFF")) {
        encoding = ieUtf16BE;
        text = QStringDecoder(QStringDecoder::Utf16BE).decode(ABytes.mid(2));
    } else if (IsValidUtf8(ABytes)) {
        encoding = ieUtf8Plain;
        text = QStringDecoder(QStringDecoder::Utf8).decode(ABytes);
    } else {
        // Bytes that are not valid UTF-8 are read in the peers' code page and reported as ieAnsi.
        text = FromPeerCodePage(ABytes);
    }
    if (AEncoding)
        *AEncoding = encoding;
    return text;
}

QByteArray TMemIniFile::EncodeText(const QString& AText, TIniEncoding AEncoding)
{
    switch (AEncoding) {
    case ieUtf8:
        return QByteArray("\xEF\xBB\xBF") + QStringEncoder(QStringEncoder::Utf8).encode(AText);
    case ieUtf16LE:
        return QByteArray("\xFF\xFE") + QStringEncoder(QStringEncoder::Utf16LE).encode(AText);
    case ieUtf16BE:
        return QByteArray("\xFE\xFF") + QStringEncoder(QStringEncoder::Utf16BE).encode(AText);
    case ieUtf8Plain:
        return QStringEncoder(QStringEncoder::Utf8).encode(AText);
    case ieAnsi:
        break;
    }
    // ieAnsi leaves the switch and goes out in the peers' code page, with no mark.
    return ToPeerCodePage(AText);
}

void TMemIniFile::SetText(const QString& AText)
{
    FSections.clear();
    TSection* current = nullptr;
    qsizetype pos = 0;
    // The <= lets a last line without a line break be parsed. After a trailing break, the extra
    // pass sees an empty line and skips it.
    while (pos <= AText.size()) {
        qsizetype end = pos;
        while (end < AText.size() && AText[end] != QLatin1Char('\n') && AText[end] != QLatin1Char('\r'))
            ++end;
        QString line = TrimBlanks(AText.mid(pos, end - pos));
        // A CR followed by LF counts as one break, and a lone CR or LF each ends a line. Example:
        // "a\r\nb" ends the first line at index 1, skips the LF and resumes at 3.
        if (end < AText.size() && AText[end] == QLatin1Char('\r') && end + 1 < AText.size()
            && AText[end + 1] == QLatin1Char('\n'))
            ++end;
        pos = end + 1;

        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            QString name = TrimBlanks(line.mid(1, line.size() - 2));
            // A repeated section header reopens the existing section, so its keys join the first
            // one. current points into FSections only until the next push_back there, which
            // happens only on this branch, where current is reset.
            current = FindSection(name);
            if (!current) {
                FSections.push_back(TSection{name, {}});
                current = &FSections.back();
            }
            continue;
        }
        // Lines before the first section have nowhere to go and are dropped.
        if (!current)
            continue;
        // Only the first "=" splits, so "a=b=c" is key "a" with value "b=c", and "=x" gives an
        // empty key.
        qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            current->Entries.push_back(TEntry{line, QString()});
        else
            current->Entries.push_back(TEntry{TrimBlanks(line.left(eq)), TrimBlanks(line.mid(eq + 1))});
    }
}

QString TMemIniFile::Text() const
{
    QString text;
    for (const TSection& section : FSections) {
        // Every section is followed by an empty line; an ini with no sections gives empty text.
        text += QLatin1Char('[') + section.Name + QLatin1String("]\r\n");
        for (const TEntry& entry : section.Entries)
            text += entry.Name + QLatin1Char('=') + entry.Value + QLatin1String("\r\n");
        text += QLatin1String("\r\n");
    }
    return text;
}

void TMemIniFile::UpdateFile() const
{
    // Comments and the lines SetText dropped are not written back.
    WriteFileAtomically(FFileName, EncodeText(Text(), FEncoding));
}

const TMemIniFile::TSection* TMemIniFile::FindSection(const QString& AName) const
{
    auto it = std::find_if(FSections.begin(), FSections.end(),
                           [&](const TSection& s) { return SameName(s.Name, AName); });
    return it == FSections.end() ? nullptr : &*it;
}

TMemIniFile::TSection* TMemIniFile::FindSection(const QString& AName)
{
    // Shares the search of the const overload; the cast only removes the const that std::as_const
    // added to a non-const object.
    return const_cast<TSection*>(std::as_const(*this).FindSection(AName));
}

const TMemIniFile::TEntry* TMemIniFile::FindEntry(const TSection& ASection, const QString& AName)
{
    auto it = std::find_if(ASection.Entries.begin(), ASection.Entries.end(),
                           [&](const TEntry& e) { return SameName(e.Name, AName); });
    return it == ASection.Entries.end() ? nullptr : &*it;
}

QString TMemIniFile::ReadString(const QString& ASection, const QString& AIdent, const QString& ADefault) const
{
    const TSection* section = FindSection(ASection);
    const TEntry* entry = section ? FindEntry(*section, AIdent) : nullptr;
    return entry ? entry->Value : ADefault;
}

void TMemIniFile::WriteString(const QString& ASection, const QString& AIdent, const QString& AValue)
{
    TSection* section = FindSection(ASection);
    if (!section) {
        // A new section keeps the name as given and goes at the end.
        FSections.push_back(TSection{ASection, {}});
        section = &FSections.back();
    }
    if (const TEntry* entry = FindEntry(*section, AIdent))
        const_cast<TEntry*>(entry)->Value = AValue;
    else
        section->Entries.push_back(TEntry{AIdent, AValue});
}

int TMemIniFile::ReadInteger(const QString& ASection, const QString& AIdent, int ADefault) const
{
    QString text = ReadString(ASection, AIdent);
    bool ok = false;
    int value = 0;
    // Examples: "$FF" and "0xff" read 255, and "42" reads 42. Text that does not convert whole, or
    // a missing key read as empty, returns ADefault.
    if (text.startsWith(QLatin1Char('$')))
        value = text.mid(1).toInt(&ok, 16);
    else if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = text.mid(2).toInt(&ok, 16);
    else
        value = text.toInt(&ok, 10);
    return ok ? value : ADefault;
}

void TMemIniFile::WriteInteger(const QString& ASection, const QString& AIdent, int AValue)
{
    WriteString(ASection, AIdent, QString::number(AValue));
}

QStringList TMemIniFile::ReadSections() const
{
    QStringList names;
    for (const TSection& section : FSections)
        names << section.Name;
    return names;
}

QStringList TMemIniFile::ReadSection(const QString& ASection) const
{
    QStringList names;
    if (const TSection* section = FindSection(ASection))
        for (const TEntry& entry : section->Entries)
            names << entry.Name;
    return names;
}

QStringList TMemIniFile::ReadSectionValues(const QString& ASection) const
{
    QStringList lines;
    if (const TSection* section = FindSection(ASection))
        for (const TEntry& entry : section->Entries)
            lines << entry.Name + QLatin1Char('=') + entry.Value;
    return lines;
}

bool TMemIniFile::SectionExists(const QString& ASection) const
{
    return FindSection(ASection) != nullptr;
}

bool TMemIniFile::ValueExists(const QString& ASection, const QString& AIdent) const
{
    const TSection* section = FindSection(ASection);
    return section && FindEntry(*section, AIdent);
}

void TMemIniFile::EraseSection(const QString& ASection)
{
    // Removes every section of that name, in case more than one exists.
    FSections.erase(std::remove_if(FSections.begin(), FSections.end(),
                                   [&](const TSection& s) { return SameName(s.Name, ASection); }),
                    FSections.end());
}

void TMemIniFile::DeleteKey(const QString& ASection, const QString& AIdent)
{
    if (TSection* section = FindSection(ASection)) {
        auto& entries = section->Entries;
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const TEntry& e) { return SameName(e.Name, AIdent); });
        // Only the first matching key goes; with a repeated key, the next one of that name then
        // answers.
        if (it != entries.end())
            entries.erase(it);
    }
}

void TMemIniFile::Clear()
{
    // The file name and encoding stay, so UpdateFile after Clear writes no sections, in the same
    // encoding.
    FSections.clear();
}
