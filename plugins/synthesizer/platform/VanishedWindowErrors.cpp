// JUCE's own X11 declarations, without linking Xlib: its functions come through JUCE's loader.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/VanishedWindowErrors.h"

namespace lumivarex::platform
{
namespace
{
XErrorHandler earlierHandler = nullptr;

int ignoreVanishedWindows (::Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow || error->error_code == BadDrawable)
        return 0;
    return earlierHandler != nullptr ? earlierHandler (display, error) : 0;
}

::Display* juceDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}
} // namespace

ScopedVanishedWindowErrors::ScopedVanishedWindowErrors()
{
    auto* display = juceDisplay();
    if (display == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    x->xSync (display, False);   // earlier requests' errors still go where they went
    const auto previous = x->xSetErrorHandler (ignoreVanishedWindows);
    if (previous != ignoreVanishedWindows)
        earlierHandler = previous;
    previousHandler = reinterpret_cast<void*> (previous);
}

ScopedVanishedWindowErrors::~ScopedVanishedWindowErrors()
{
    auto* display = juceDisplay();
    if (display == nullptr || previousHandler == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    x->xSync (display, False);   // the errors of what ran in scope arrive here, still ignored
    x->xSetErrorHandler (reinterpret_cast<XErrorHandler> (previousHandler));
}
} // namespace lumivarex::platform
