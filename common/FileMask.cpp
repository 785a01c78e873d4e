/*
 * Matches file-list keys against wildcard masks part by part. SplitFileMask normalises a mask into
 * parts. KeyPartsMatchMask compares each key part with the mask part at the same depth through
 * MatchesFileMask and the backtracking Match.
 */
#include "common/FileMask.h"

namespace {

bool SameLetter(QChar A, QChar B)
{
    // Case folding lets letters compare without regard to case.
    return A == B || A.toCaseFolded() == B.toCaseFolded();
}

// Iterative matcher with one back-tracking point: the last "*" seen.
bool Match(const QString& AName, const QString& AMask)
{
    qsizetype n = 0, m = 0;
    qsizetype starMask = -1, starName = 0;
    while (n < AName.size()) {
        if (m < AMask.size() && AMask[m] == QLatin1Char('*')) {
            starMask = m++;
            starName = n;
        } else if (m < AMask.size() && (AMask[m] == QLatin1Char('?') || SameLetter(AMask[m], AName[n]))) {
            ++m;
            ++n;
        } else if (starMask >= 0) {
            // On a mismatch the last "*" takes one more name character and matching resumes after
            // it. For "a*c" against "abbc", "c" is tried at the first "b", then the second "b",
            // then at "c", where it matches.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the name.
    while (m < AMask.size() && AMask[m] == QLatin1Char('*'))
        ++m;
    return m == AMask.size();
}

} // namespace

bool MatchesFileMask(const QString& AName, const QString& AMask)
{
    // Match alone would require a dot, so "*.*" is taken as any non-empty name.
    if (AMask == QLatin1String("*.*"))
        return !AName.isEmpty();
    return Match(AName, AMask);
}

QStringList SplitFileMask(const QString& AMask)
{
    QString path = AMask;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QString collapsed;
    collapsed.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        // A doubled "\" at the very start is kept, because the first two characters are never
        // collapsed.
        if (i > 1 && path[i] == QLatin1Char('\\') && path[i - 1] == QLatin1Char('\\'))
            continue;
        collapsed += path[i];
    }
    while (collapsed.endsWith(QLatin1Char('\\')))
        collapsed.chop(1);
    return collapsed.split(QLatin1Char('\\'));
}

bool KeyMatchesMask(const QString& AKey, const QStringList& AMaskParts)
{
    return KeyPartsMatchMask(AKey.split(QLatin1Char('\\')), AMaskParts);
}

bool KeyPartsMatchMask(const QStringList& AKeyParts, const QStringList& AMaskParts)
{
    const QStringList& keyParts = AKeyParts;
    const qsizetype depth = keyParts.size() - 1;
    // A key whose folder depth is not below the mask's part count cannot match.
    if (depth >= AMaskParts.size())
        return false;
    for (qsizetype i = 0; i < depth; ++i) {
        // A folder is entered only when a further mask part follows.
        if (!MatchesFileMask(keyParts[i], AMaskParts[i]))
            return false;
    }
    // The key's last part is compared with the mask part at its depth, whether that is the mask's
    // last part or a folder part.
    return MatchesFileMask(keyParts[depth], AMaskParts[depth]);
}
