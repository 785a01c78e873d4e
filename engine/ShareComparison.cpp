#include "engine/ShareComparison.h"

#include <QHash>
#include <QList>

#include <vector>

TShareChanges CompareFileLists(const TFilesList& AShare, const TFilesList& ALocal)
{
    // Local entries by folded key, in list order; the first unmatched one answers a lookup.
    QHash<QString, QList<int>> local;
    for (int i = 0; i < ALocal.Count(); ++i)
        local[ALocal.Key(i).toCaseFolded()].append(i);
    std::vector<bool> matched(static_cast<size_t>(ALocal.Count()), false);

    TShareChanges result;
    for (int i = 0; i < AShare.Count(); ++i) {
        auto found = local.find(AShare.Key(i).toCaseFolded());
        if (found == local.end() || found->isEmpty()) {
            result.Copy.append(AShare.Key(i));
            continue;
        }
        // A key spelt in another case is the same file: it keeps its local spelling.
        int index = found->takeFirst();
        matched[static_cast<size_t>(index)] = true;
        if (!AShare.GetData(i)->Equals(ALocal.GetData(index)))
            result.Copy.append(AShare.Key(i));
    }
    for (int i = 0; i < ALocal.Count(); ++i) {
        if (!matched[static_cast<size_t>(i)])
            result.Delete.append(ALocal.Key(i));
    }
    return result;
}
