/*
 * Tells a version's name from a program file's and strips a version suffix to get back the
 * target's name.
 */
#include "files/VersionFiles.h"

namespace VersionFiles {

bool IsVersionName(const QString& AName)
{
    return AName.endsWith(NewSuffix, Qt::CaseInsensitive) || AName.endsWith(OldSuffix, Qt::CaseInsensitive);
}

QString TargetOf(const QString& AVersionName)
{
    // Only the exact lower-case suffixes are stripped, so "a.~NEW" counts as a version name but is
    // its own target.
    if (AVersionName.endsWith(NewSuffix))
        return AVersionName.chopped(NewSuffix.size());
    if (AVersionName.endsWith(OldSuffix))
        return AVersionName.chopped(OldSuffix.size());
    return AVersionName;
}

} // namespace VersionFiles
