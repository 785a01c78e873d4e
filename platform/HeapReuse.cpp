#include "platform/HeapReuse.h"

#include <mutex>

#include <malloc.h>

void KeepFreedMemoryForReuse()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Setting either also ends the library's own adapting of both, which is what made the
        // cost differ from run to run.
        mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
    });
}

void KeepFreedMemoryInFewHeaps()
{
    KeepFreedMemoryForReuse();
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_ARENA_MAX, 2); });
}
