/*
 * Binds port 0 for a free port, then closes it.
 */
#include "support/LoopbackPorts.h"

namespace lumivarex::test
{
int closedLoopbackPort()
{
    LoopbackListener probe (0);
    return probe.port();
}
} // namespace lumivarex::test
