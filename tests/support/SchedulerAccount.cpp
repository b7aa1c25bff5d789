/*
 * Reads the calling thread's first two counters from the Linux scheduler statistics and turns
 * nanoseconds into milliseconds; an account that cannot be opened or parsed stays zero.
 */
#include "support/SchedulerAccount.h"

#include <cstdio>

namespace lumivarex::test
{
SchedulerAccount schedulerAccount()
{
    SchedulerAccount account;
    if (auto* file = std::fopen ("/proc/thread-self/schedstat", "r"))
    {
        unsigned long long runningNs = 0, readyNs = 0;
        if (std::fscanf (file, "%llu %llu", &runningNs, &readyNs) == 2)
            account = { (double) runningNs / 1.0e6, (double) readyNs / 1.0e6 };
        std::fclose (file);
    }
    return account;
}
} // namespace lumivarex::test
