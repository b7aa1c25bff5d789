// Hands the events already in Xlib's queue to the framework's own connection callback, and leaves
// at once when no display is open.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "platform/QueuedWindowEvents.h"

namespace lumivarex::platform
{
void dispatchQueuedWindowEvents()
{
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windows == nullptr || windows->getDisplay() == nullptr)
        return;

    auto* display = windows->getDisplay();
    int queued = 0;
    {
        // The lock covers only the count and is released before the callback runs. QueuedAlready
        // counts without reading the connection.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        queued = juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready);
    }
    // The framework's own callback for the connection takes every queued event.
    if (queued > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (juce::X11Symbols::getInstance()->xConnectionNumber (display));
}
} // namespace lumivarex::platform
