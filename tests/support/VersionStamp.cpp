/*
 * Builds version block text and stamps it into a copy of /bin/true as an extra ELF section with
 * objcopy, inside a test's temporary folder.
 */
#include "support/VersionStamp.h"

#include <QFile>
#include <QProcess>

#include <stdexcept>

QByteArray VersionBlock(const QString& AVersion, const QString& AProduct, const QString& ADescription)
{
    // The version fills both version fields, and a single trailing NUL byte ends the block.
    return QStringLiteral("UPDATERVERSION 1\nFileVersion=%1\nProductVersion=%1\nTranslation=0419 04e3\n"
                          "ProductName=%2\nFileDescription=%3\n")
               .arg(AVersion, AProduct, ADescription)
               .toUtf8()
        + QByteArray(1, '\0');
}

QString StampedElf(const TempFolder& AFolder, const QString& ARelative, const QByteArray& ABlock)
{
    QString target = AFolder.FilePath(ARelative);
    // Removes any earlier copy first, since QFile::copy does not overwrite an existing file.
    QFile::remove(target);
    if (!QFile::copy(QStringLiteral("/bin/true"), target))
        throw std::runtime_error("cannot copy /bin/true");
    // An empty block leaves a plain copy without the section.
    if (ABlock.isEmpty())
        return target;
    QString blob = AFolder.Write(ARelative + QStringLiteral(".version-block"), ABlock);
    QProcess objcopy;
    objcopy.start(QStringLiteral("objcopy"),
                  {QStringLiteral("--add-section"), QStringLiteral(".updater_version=") + blob,
                   QStringLiteral("--set-section-flags"), QStringLiteral(".updater_version=readonly,contents"), target});
    if (!objcopy.waitForFinished(60000) || objcopy.exitStatus() != QProcess::NormalExit || objcopy.exitCode() != 0)
        throw std::runtime_error("objcopy failed: " + objcopy.readAllStandardError().toStdString());
    // The block file is only objcopy's input, so it is removed once the section is in place.
    QFile::remove(blob);
    return target;
}
