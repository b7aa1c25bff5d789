#pragma once

namespace lumivarex::platform
{
/** Whether a TCP connection to 127.0.0.1 at the port succeeds within the time-out. Nothing is
    sent or received; the connection is closed at once. */
bool canConnectToLoopback (int port, int timeoutMs);
} // namespace lumivarex::platform
