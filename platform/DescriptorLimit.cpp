/*
 * Reads the current and hard limits of open descriptors and raises the soft limit in place,
 * keeping the old one when setrlimit fails.
 */
#include "platform/DescriptorLimit.h"

#include <algorithm>

#include <sys/resource.h>

long long RaiseDescriptorLimit(long long AWanted)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    // Clamps the request to the hard limit: wanting 65536 with a hard limit of 4096 asks for 4096.
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? rlim_t(AWanted) : std::min(rlim_t(AWanted), limit.rlim_max);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // An unlimited soft limit is reported as AWanted.
    return limit.rlim_cur == RLIM_INFINITY ? AWanted : (long long)limit.rlim_cur;
}
