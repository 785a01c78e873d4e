/*
 * Holds the switch list and works on it. Each lookup splits an entry at its first colon and
 * compares names case-insensitively, and GetSwitchLine quotes the entries back into one line.
 */
#include "launch/Switches.h"

#include "platform/ProcessArguments.h"

namespace {

QString SwitchName(const QString& AEntry)
{
    qsizetype colon = AEntry.indexOf(QLatin1Char(':'));
    // For "/INI:C:\a" the name is "/INI" and SwitchValue gives "C:\a": only the first colon
    // splits.
    return colon < 0 ? AEntry : AEntry.left(colon);
}

QString SwitchValue(const QString& AEntry)
{
    qsizetype colon = AEntry.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : AEntry.mid(colon + 1);
}

bool SameText(const QString& A, const QString& B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

bool NeedsQuotes(const QString& AEntry)
{
    if (AEntry.isEmpty())
        return true;
    for (QChar c : AEntry) {
        // Code points up to 0x20 cover the blank and every control character.
        if (c.unicode() <= 0x20 || c == QLatin1Char('"'))
            return true;
    }
    return false;
}

} // namespace

QStringList& SwitchList()
{
    // Built once, on the first call; SetSwitchList and RemoveSwitch change this same list.
    static QStringList list = ProcessArguments().mid(1);
    return list;
}

void SetSwitchList(const QStringList& AArguments)
{
    SwitchList() = AArguments;
}

bool HasSwitch(const QString& AName)
{
    for (const QString& entry : SwitchList()) {
        if (SameText(SwitchName(entry), AName) || SameText(entry, AName))
            return true;
    }
    return false;
}

QString GetSwitchValue(const QString& AName, const QString& ADefault)
{
    if (!HasSwitch(AName))
        return ADefault;
    for (const QString& entry : SwitchList()) {
        if (SameText(SwitchName(entry), AName))
            return SwitchValue(entry);
    }
    // Only an entry equal to AName as a whole, such as "/A:b" asked for as "/A:b".
    return QString();
}

void RemoveSwitch(const QString& AName)
{
    QStringList& list = SwitchList();
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Compares the whole entry, so asking for "/UPDATEMODE" does not remove "/UPDATEMODE:x".
        if (SameText(list[i], AName)) {
            list.removeAt(i);
            return;
        }
    }
}

QString QuoteSwitch(const QString& AEntry)
{
    if (!NeedsQuotes(AEntry))
        return AEntry;
    QString inner = AEntry;
    // For example, a"b becomes "a""b".
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString GetSwitchLine(const QStringList& AEntries)
{
    QStringList quoted;
    quoted.reserve(AEntries.size());
    for (const QString& entry : AEntries)
        quoted.append(QuoteSwitch(entry));
    // An empty list gives an empty line.
    return quoted.join(QLatin1Char(' '));
}

QString GetSwitchLine()
{
    return GetSwitchLine(SwitchList());
}
