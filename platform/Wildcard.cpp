/*
 * Matches file names against a wildcard pattern without regard to case. The constructor validates
 * the pattern and keeps a case-folded copy, and Matches folds each name the same way before the
 * star-and-question-mark matcher compares the two.
 */
#include "platform/Wildcard.h"

#include "platform/Exceptions.h"

#include <cerrno>

namespace {

QString Fold(const QString& AText)
{
    return AText.toCaseFolded();
}

bool MatchFrom(const QChar* APattern, const QChar* APatternEnd, const QChar* AName, const QChar* ANameEnd)
{
    // Iterative matching with a single back-track point: linear for the usual masks.
    const QChar* starPattern = nullptr;
    const QChar* starName = nullptr;
    while (AName != ANameEnd) {
        if (APattern != APatternEnd && (*APattern == u'?' || *APattern == *AName)) {
            ++APattern;
            ++AName;
        } else if (APattern != APatternEnd && *APattern == u'*') {
            // The star is remembered and first tried as an empty run.
            starPattern = APattern++;
            starName = AName;
        } else if (starPattern) {
            // On a mismatch after a star, the star absorbs one more name character and matching
            // retries: "a*c" against "abxc" retries at "x", then at "c", and matches.
            APattern = starPattern + 1;
            AName = ++starName;
        } else {
            return false;
        }
    }
    // Stars left at the end of the pattern match the empty rest of the name.
    while (APattern != APatternEnd && *APattern == u'*')
        ++APattern;
    return APattern == APatternEnd;
}

} // namespace

TWildcard::TWildcard(const QString& APattern)
    : FPattern(APattern), FFolded(Fold(APattern)), FMatchAll(APattern == QLatin1String("*.*"))
{
    if (!IsValidPattern(APattern))
        RaiseInvalidPattern(APattern);
}

bool TWildcard::IsValidPattern(const QString& APattern)
{
    if (APattern.isEmpty())
        return false;
    for (QChar c : APattern) {
        if (c.unicode() < 32 || c == u'/' || c == u'\\' || c == u':' || c == u'|' || c == u'"'
            || c == u'<' || c == u'>')
            return false;
    }
    return true;
}

void TWildcard::RaiseInvalidPattern(const QString& APattern)
{
    throw EOSError(EINVAL, QStringLiteral("The file name pattern \"%1\" is invalid").arg(APattern));
}

bool TWildcard::Matches(const QString& AName) const
{
    // "*.*" is decided on the raw pattern, so it also matches names without a dot, which the
    // matcher alone would refuse.
    if (FMatchAll)
        return true;
    QString name = Fold(AName);
    return MatchFrom(FFolded.constData(), FFolded.constData() + FFolded.size(), name.constData(),
                     name.constData() + name.size());
}
