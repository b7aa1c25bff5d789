#pragma once

namespace lumivarex::test
{
// Dispatches the window events that Xlib has already read from the X server but the framework
// has not: a round trip made outside the framework's own event callback (making a window waits
// for the server; the tooltip window looks at the pointer) moves them from the connection into
// Xlib's queue, where the message loop, which waits on the connection, does not see them until
// the server sends something else. A window whose editor redraws nothing could so go on unaware
// of where the window manager put it. Does nothing where no window system is open.
void dispatchQueuedWindowEvents();
} // namespace lumivarex::test
