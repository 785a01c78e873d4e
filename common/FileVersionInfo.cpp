/*
 * Reads the text version block that Init copies out of a file's ELF section, and answers lookups
 * on it. Init fills FInfo only when the block starts with the header. Every later call goes
 * through RawValue, which parses the block again into Key=Value pairs with Lines, so no parsed
 * state is kept. GetValue finds string-table keys through the first Translation pair. GetFixedInfo
 * turns FileVersion and ProductVersion into the 16-bit fields of TFixedFileInfo, which GetVersion
 * then prints, and GetFileVersionStr and GetAppVersionStr wrap Init and GetVersion for a one-off
 * read.
 */
#include "common/FileVersionInfo.h"

#include "common/StringUtils.h"
#include "platform/CurrentProcess.h"
#include "platform/ElfSection.h"

#include <QStringList>

namespace {

// The block's "Key=Value" lines; empty when the header is wrong.
QList<QPair<QString, QString>> Lines(const QByteArray& AInfo)
{
    QList<QPair<QString, QString>> result;
    // Only the bytes before the first NUL count as text; a block without a NUL is used whole.
    qsizetype end = AInfo.indexOf('\0');
    QString text = QString::fromUtf8(end < 0 ? AInfo : AInfo.left(end));
    QStringList lines = text.split(QLatin1Char('\n'));
    // The header line is compared after TrimBlanks, so blanks around it do not reject the block.
    if (lines.isEmpty() || TrimBlanks(lines.first()) != QLatin1String(VersionBlockHeader))
        return result;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        qsizetype eq = lines[i].indexOf(QLatin1Char('='));
        // eq > 0 skips lines with no "=" and lines whose key would be empty.
        if (eq > 0)
            result.append({TrimBlanks(lines[i].left(eq)), TrimBlanks(lines[i].mid(eq + 1))});
    }
    return result;
}

QString RawValue(const QByteArray& AInfo, const QString& AKey)
{
    // Keys match ignoring case, and the first matching line wins, so a repeated key answers with
    // its earlier value.
    for (const auto& [key, value] : Lines(AInfo))
        if (key.compare(AKey, Qt::CaseInsensitive) == 0)
            return value;
    return QString();
}

// "a.b.c.d" as two 32-bit halves; false unless 1 to 4 numeric parts of at most 65535.
bool ParseVersion(const QString& AText, uint32_t& AMS, uint32_t& ALS)
{
    QStringList parts = AText.split(QLatin1Char('.'));
    if (AText.isEmpty() || parts.size() > 4)
        return false;
    uint32_t fields[4] = {0, 0, 0, 0};
    // Missing parts stay 0, so "2.4" gives fields 2, 4, 0, 0. An empty part, as in "2..4", fails
    // toUInt and rejects the whole text.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        uint value = parts[i].toUInt(&ok);
        if (!ok || value > 0xFFFF)
            return false;
        fields[i] = value;
    }
    AMS = (fields[0] << 16) | fields[1];
    ALS = (fields[2] << 16) | fields[3];
    return true;
}

} // namespace

void TFileVersionInfo::Init(const QString& AFileName)
{
    // Both fields are reset first, so a failed read leaves the object reporting no block even
    // after an earlier success.
    FSize = 0;
    FInfo.clear();
    QByteArray block;
    if (ReadElfSection(AFileName.isEmpty() ? ExecutablePath() : AFileName, VersionSectionName, block)
        != TElfSectionResult::esOk)
        return;
    // FSize records the section's size even when the header check below rejects it and FInfo stays
    // empty.
    FSize = static_cast<int>(block.size());
    if (block.startsWith(VersionBlockHeader))
        FInfo = block;
}

QString TFileVersionInfo::GetValue(const QString& AKey) const
{
    if (FInfo.isEmpty())
        return QString();
    // The first translation names the string table, as four hexadecimal digits of language
    // and four of code page.
    QStringList translation = RawValue(FInfo, QStringLiteral("Translation")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (translation.size() < 2)
        return QString();
    bool okLang = false;
    bool okPage = false;
    uint language = translation[0].toUInt(&okLang, 16);
    uint codePage = translation[1].toUInt(&okPage, 16);
    if (!okLang || !okPage || language > 0xFFFF || codePage > 0xFFFF)
        return QString();
    // Example: "Translation=0419 04e3" gives 0x419 and 0x4e3, printed back zero-padded as the
    // table name "041904e3", so the lookup key becomes "041904e3\Key".
    QString table = QStringLiteral("%1%2").arg(language, 4, 16, QLatin1Char('0')).arg(codePage, 4, 16, QLatin1Char('0'));

    QString qualified = RawValue(FInfo, table + QLatin1Char('\\') + AKey);
    if (!qualified.isEmpty())
        return qualified;
    // A key that already names a table is not retried without its prefix. A plain key falls back
    // to its unprefixed line, which belongs to the first table.
    if (AKey.contains(QLatin1Char('\\')))
        return QString();
    return RawValue(FInfo, AKey);
}

bool TFileVersionInfo::GetFixedInfo(TFixedFileInfo& AInfo) const
{
    if (FInfo.isEmpty())
        return false;
    TFixedFileInfo info;
    if (!ParseVersion(RawValue(FInfo, QStringLiteral("FileVersion")), info.FileVersionMS, info.FileVersionLS))
        return false;
    QString product = RawValue(FInfo, QStringLiteral("ProductVersion"));
    // A missing or invalid ProductVersion copies the file version instead of failing; only
    // FileVersion is required.
    if (!ParseVersion(product, info.ProductVersionMS, info.ProductVersionLS)) {
        info.ProductVersionMS = info.FileVersionMS;
        info.ProductVersionLS = info.FileVersionLS;
    }
    // AInfo is written only on success, and keeps the default Signature, StrucVersion and flag
    // fields of TFixedFileInfo.
    AInfo = info;
    return true;
}

QString TFileVersionInfo::GetVersion(bool AFull) const
{
    TFixedFileInfo info;
    if (!GetFixedInfo(info))
        return QString();
    QString result = QStringLiteral("%1.%2").arg(info.FileVersionMS >> 16).arg(info.FileVersionMS & 0xFFFF);
    if (AFull)
        result += QStringLiteral(".%1.%2").arg(info.FileVersionLS >> 16).arg(info.FileVersionLS & 0xFFFF);
    return result;
}

QString GetFileVersionStr(const QString& AFileName, bool AFull)
{
    TFileVersionInfo info;
    info.Init(AFileName);
    return info.GetVersion(AFull);
}

QString GetAppVersionStr(bool AFull)
{
    return GetFileVersionStr(QString(), AFull);
}
