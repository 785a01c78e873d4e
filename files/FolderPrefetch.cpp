#include "files/FolderPrefetch.h"

#include "files/FilesList.h"
#include "platform/SharedWork.h"
#include "platform/Wildcard.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Beyond a few threads the kernel's lookups contend rather than overlap.
constexpr unsigned MaxThreads = 4;

struct TFolderTask {
    QString Path;
    int Mask;
    int Offset;
};

} // namespace

void TFolderPrefetch::Run(const QString& ARoot, const QList<QStringList>& AMasks)
{
    FListings.clear();
    // The patterns once, each shared read-only by the threads.
    std::vector<std::vector<TWildcard>> patterns;
    std::deque<TFolderTask> tasks;
    for (int m = 0; m < AMasks.size(); ++m) {
        std::vector<TWildcard> parts;
        for (const QString& part : AMasks[m])
            parts.emplace_back(part);
        patterns.push_back(std::move(parts));
        // A mask of one part lists the root alone, which the listing reads first anyway.
        if (AMasks[m].size() > 1)
            tasks.push_back({ARoot, m, 0});
    }
    if (tasks.empty())
        return;

    std::mutex lock;
    std::condition_variable wake;
    int busy = 0;
    QHash<QString, bool> seen; // (path, mask, offset) already queued
    auto taskKey = [](const TFolderTask& ATask) {
        return ATask.Path + u'\n' + QString::number(ATask.Mask) + u'\n' + QString::number(ATask.Offset);
    };
    for (const TFolderTask& task : tasks)
        seen.insert(taskKey(task), true);

    auto work = [&] {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [&] { return !tasks.empty() || busy == 0; });
            if (tasks.empty())
                return;
            const TFolderTask task = std::move(tasks.front());
            tasks.pop_front();
            ++busy;
            QList<TFolderEntry> entries;
            bool listed = FListings.contains(task.Path);
            if (listed)
                entries = FListings.value(task.Path);
            guard.unlock();
            bool readable = true;
            if (!listed) {
                try {
                    entries = ListFolder(task.Path);
                } catch (...) {
                    readable = false; // the listing reads it again and reports why
                }
            }
            // Each folder the mask's next part may hold files in is read too.
            std::vector<TFolderTask> found;
            const std::vector<TWildcard>& parts = patterns[size_t(task.Mask)];
            if (readable && task.Offset + 1 < int(parts.size())) {
                const TWildcard& pattern = parts[size_t(task.Offset)];
                for (const TFolderEntry& entry : entries) {
                    if (entry.IsFolder && !entry.IsLink && entry.NameIsExact && pattern.Matches(entry.Name)
                        && !TFilesList::HasControlCharacter(entry.Name) && !entry.Name.contains(u'\\'))
                        found.push_back({task.Path + u'/' + entry.Name, task.Mask, task.Offset + 1});
                }
            }
            guard.lock();
            if (readable && !FListings.contains(task.Path))
                FListings.insert(task.Path, std::move(entries));
            for (TFolderTask& next : found) {
                const QString key = taskKey(next);
                if (seen.contains(key))
                    continue;
                seen.insert(key, true);
                tasks.push_back(std::move(next));
            }
            --busy;
            wake.notify_all();
        }
    };

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = std::min(MaxThreads, cores);
    // The threads that start, and this one, share the folders.
    SharedWork::Run(threads, work);
}

bool TFolderPrefetch::Find(const QString& APath, QList<TFolderEntry>& AEntries) const
{
    const auto found = FListings.constFind(APath);
    if (found == FListings.cend())
        return false;
    AEntries = *found;
    return true;
}
