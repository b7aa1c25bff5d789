#pragma once

namespace lumivarex::platform
{
// Dispatches the window events that Xlib has already read from the X server but the framework
// has not. A round trip the framework makes outside its own event callback (a window destroyed
// waits for the server; the tooltip window asks where the pointer is) moves whatever the server
// sent meanwhile from the connection into Xlib's queue. The loop that runs the framework, its own
// or a host's, waits on the connection and so does not see them until the server sends something
// else: a closed dialog's exposures left there keep the window under it unpainted until the
// pointer moves. Message thread; does nothing where no window system is open.
void dispatchQueuedWindowEvents();
} // namespace lumivarex::platform
