/*
 * Reads a plugin's type library declaration from an ELF section and parses it into a library name
 * and a list of kinded, GUID-tagged entries. LoadTypeLibrary fetches the raw section with
 * ReadElfSection and hands it to TTypeLibrary::Parse. Every failure goes through CannotLoad, which
 * throws EOleSysError with TYPE_E_CANTLOADLIBRARY, so a caller gets either a whole library or an
 * exception.
 */
#include "platform/TypeLibrary.h"

#include "platform/ComErrors.h"
#include "platform/ComGuid.h"
#include "platform/ElfSection.h"

namespace {

const QByteArray SectionName = ".updater_typelib";
const QByteArray Signature = "UPDATERTYPELIB 1";

[[noreturn]] void CannotLoad(const QString& AFileName, const QString& AReason)
{
    throw EOleSysError(QStringLiteral("%1: \"%2\": %3").arg(HResultText(TYPE_E_CANTLOADLIBRARY), AFileName, AReason),
                       TYPE_E_CANTLOADLIBRARY);
}

// A name must be non-empty and free of whitespace, control characters and dots.
bool IsName(const QString& AText)
{
    if (AText.isEmpty())
        return false;
    for (QChar c : AText) {
        if (c.isSpace() || c.unicode() < 0x20 || c == QLatin1Char('.'))
            return false;
    }
    return true;
}

} // namespace

QString TTypeLibrary::GetDocumentation(int AIndex) const
{
    return AIndex == -1 ? FName : FTypes.at(AIndex).Name;
}

TTypeLibrary TTypeLibrary::Parse(const QByteArray& AText, const QString& AFileName)
{
    // The block ends at its terminating NUL.
    qsizetype end = AText.indexOf('\0');
    // Bytes after the first NUL are ignored. Without a NUL, the whole block is read.
    QString text = QString::fromUtf8(end < 0 ? AText : AText.left(end));
    QStringList lines = text.split(QLatin1Char('\n'));
    // The first line must equal the signature exactly, so a declaration carrying any other
    // signature line is refused.
    if (lines.isEmpty() || lines.takeFirst() != QLatin1String(Signature))
        CannotLoad(AFileName, QStringLiteral("unknown type library format"));

    TTypeLibrary library;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.trimmed().isEmpty())
            continue;
        qsizetype equals = line.indexOf(QLatin1Char('='));
        QString key = line.left(equals).trimmed();
        QString value = equals < 0 ? QString() : line.mid(equals + 1).trimmed();
        if (equals < 0)
            CannotLoad(AFileName, QStringLiteral("line %1 is not \"Key=Value\"").arg(i + 2));
        if (key == QLatin1String("Library")) {
            // A second Library line is refused rather than overwriting the first.
            if (!library.FName.isEmpty() || !IsName(value))
                CannotLoad(AFileName, QStringLiteral("bad library name on line %1").arg(i + 2));
            library.FName = value;
            continue;
        }
        TTypeInfo info;
        // Keys other than CoClass and Interface keep the kind tkOther but must still have the Name
        // {GUID} form.
        if (key == QLatin1String("CoClass"))
            info.Kind = TTypeKind::tkCoClass;
        else if (key == QLatin1String("Interface"))
            info.Kind = TTypeKind::tkInterface;
        // The last space separates the name from the GUID: "Session {GUID}" gives the name
        // "Session" and parses the text after the space as the GUID.
        qsizetype blank = value.lastIndexOf(QLatin1Char(' '));
        info.Name = value.left(blank).trimmed();
        if (blank < 0 || !IsName(info.Name) || !TryStringToGUID(value.mid(blank + 1), info.Guid))
            CannotLoad(AFileName, QStringLiteral("line %1 is not \"Kind=Name {GUID}\"").arg(i + 2));
        library.FTypes.append(info);
    }
    if (library.FName.isEmpty())
        CannotLoad(AFileName, QStringLiteral("the type library has no name"));
    return library;
}

TTypeLibrary LoadTypeLibrary(const QString& AFileName)
{
    QByteArray block;
    QString reason;
    TElfSectionResult result = ReadElfSection(AFileName, SectionName, block, &reason);
    if (result == TElfSectionResult::esNoSection)
        CannotLoad(AFileName, QStringLiteral("no type library in the file"));
    if (result != TElfSectionResult::esOk)
        CannotLoad(AFileName, reason);
    return TTypeLibrary::Parse(block, AFileName);
}
