#pragma once

// Time measured as the machine's scheduler accounts it, so that a test can tell a thread that
// waited (for a lock, a condition, a block) from one that a busy machine only kept off its cores.
namespace lumivarex::test
{
struct SchedulerAccount
{
    double runningMs = 0.0;   // on a core
    double readyMs = 0.0;     // ready to run, waiting for a core
};

// The calling thread's account so far (all zero where the system keeps none). Over a span of wall
// time, what neither grew by the thread spent blocked.
SchedulerAccount schedulerAccount();
} // namespace lumivarex::test
