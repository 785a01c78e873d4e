#include "common/ClientIniParams.h"

#include "common/AppGlobals.h"
#include "common/Log.h"
#include "platform/AnsiCodePage.h"
#include "platform/FileHelpers.h"

#include <QCollator>

#include <algorithm>
#include <mutex>
#include <optional>

namespace {

std::recursive_mutex GTableMutex;
std::optional<QStringList> GTable;

// Locale-aware and ignoring case; texts the collation finds equal keep a fixed order.
int CompareEntries(const QString& A, const QString& B)
{
    static thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    int result = collator.compare(A, B);
    if (result == 0)
        result = A.compare(B, Qt::CaseInsensitive);
    if (result == 0)
        result = A.compare(B, Qt::CaseSensitive);
    return result;
}

void AddEntry(QStringList& ATable, const QString& AEntry)
{
    auto pos = std::lower_bound(ATable.begin(), ATable.end(), AEntry,
                                [](const QString& A, const QString& B) { return CompareEntries(A, B) < 0; });
    // Entries equal ignoring case sort next to each other only when the collation agrees, so
    // the check looks at the whole table.
    for (const QString& existing : ATable)
        if (existing.compare(AEntry, Qt::CaseInsensitive) == 0)
            return;
    ATable.insert(pos, AEntry);
}

void AddEntries(QStringList& ATable, const QStringList& AEntries)
{
    for (const QString& entry : AEntries)
        AddEntry(ATable, entry);
}

QString LookUp(const QStringList& ATable, const QString& AName)
{
    for (const QString& entry : ATable) {
        qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq >= 0 && QStringView(entry).left(eq).compare(AName, Qt::CaseInsensitive) == 0)
            return entry.mid(eq + 1);
    }
    return QString();
}

QStringList PlainLines(const QString& AFileName)
{
    QString text = TMemIniFile::DecodeText(ReadFileBytes(AFileName));
    QStringList lines;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r'))
            ++end;
        lines << text.mid(pos, end - pos);
        if (end + 1 < text.size() && text[end] == QLatin1Char('\r') && text[end + 1] == QLatin1Char('\n'))
            ++end;
        pos = end + 1;
    }
    return lines;
}

QStringList BuildTable(const TMemIniFile& AIniFile)
{
    QStringList table;
    if (AIniFile.ReadSections().isEmpty()) {
        if (!AIniFile.FileName().isEmpty())
            AddEntries(table, PlainLines(AIniFile.FileName()));
        return table;
    }
    AddEntries(table, AIniFile.ReadSectionValues(QStringLiteral("COMMON")));
    AddEntries(table, AIniFile.ReadSectionValues(QStringLiteral("SERVER")));
    QString mode = LookUp(table, QStringLiteral("ServerMode")).toUpper();
    if (mode.isEmpty() && AIniFile.SectionExists(QStringLiteral("CORBA"))) {
        mode = QStringLiteral("CORBA");
        AddEntry(table, QStringLiteral("ServerMode=CORBA"));
    }
    if (!mode.isEmpty())
        AddEntries(table, AIniFile.ReadSectionValues(mode));
    return table;
}

} // namespace

void LoadClientIniParams(const TMemIniFile& AIniFile)
{
    QStringList table = BuildTable(AIniFile);
    std::lock_guard<std::recursive_mutex> lock(GTableMutex);
    GTable = std::move(table);
}

QString GetClientIniParam(const QString& AName)
{
    std::lock_guard<std::recursive_mutex> lock(GTableMutex);
    if (!GTable) {
        // Stored only once the file was read, so a missing file is reported on every lookup
        // rather than once and then hidden behind empty answers.
        if (IniFileName.isEmpty())
            GTable = QStringList();
        else
            LoadClientIniParams(TMemIniFile(IniFileName));
    }
    return LookUp(*GTable, AName);
}

void ApplyPeerCodePage()
{
    // The key's name and value are ASCII, so the table finds them in whatever code page it was
    // read; only the other values need reading again.
    const QString name = GetClientIniParam(QStringLiteral("CodePage")).trimmed();
    if (name.isEmpty() || name.compare(PeerCodePage(), Qt::CaseInsensitive) == 0)
        return;
    if (!SetPeerCodePage(name)) {
        WriteLog(QStringLiteral("Unknown code page \"%1\" in %2; %3 kept").arg(name, IniFileName, PeerCodePage()));
        return;
    }
    ResetClientIniParams();
}

void ResetClientIniParams()
{
    std::lock_guard<std::recursive_mutex> lock(GTableMutex);
    GTable.reset();
}

QStringList ClientIniParamEntries()
{
    std::lock_guard<std::recursive_mutex> lock(GTableMutex);
    return GTable ? *GTable : QStringList();
}
