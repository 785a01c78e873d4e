#pragma once
// Version-stamped ELF fixtures: a copy of a small system executable with a version block
// added as the section ".updater_version" by objcopy, as our own binaries carry it.

#include "support/TempFolder.h"

#include <QByteArray>
#include <QString>

// The standard block text for a version, product and description.
QByteArray VersionBlock(const QString& AVersion, const QString& AProduct = QStringLiteral("Product"),
                        const QString& ADescription = QStringLiteral("Description"));

// Copies a small ELF executable to ARelative inside AFolder, adds ABlock (when not empty) as
// the version section, and returns the copy's path. Throws std::runtime_error when objcopy
// fails.
QString StampedElf(const TempFolder& AFolder, const QString& ARelative, const QByteArray& ABlock);
