// JUCE's own X11 declarations, without linking Xlib: its functions come through JUCE's loader.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/VanishedWindowErrors.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace lumivarex::platform
{
namespace
{
// The handler may run on any thread that reads X replies; the rest runs on the message thread.
std::mutex filterLock;
std::vector<unsigned long> embeddedWindows;
std::atomic<int> scopes { 0 };
XErrorHandler earlierHandler = nullptr;
bool installed = false;

int filterVanishedWindows (::Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow || error->error_code == BadDrawable)
    {
        if (scopes.load() > 0)
            return 0;
        const std::lock_guard<std::mutex> guard (filterLock);
        if (std::find (embeddedWindows.begin(), embeddedWindows.end(), error->resourceid) != embeddedWindows.end())
            return 0;
    }
    return earlierHandler != nullptr ? earlierHandler (display, error) : 0;
}

::Display* juceDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

// The errors of requests made so far arrive now, under the handler that was meant for them.
void syncDisplay()
{
    if (auto* display = juceDisplay())
        juce::X11Symbols::getInstance()->xSync (display, False);
}

void install()
{
    if (installed || juceDisplay() == nullptr)
        return;
    syncDisplay();
    const auto previous = juce::X11Symbols::getInstance()->xSetErrorHandler (filterVanishedWindows);
    if (previous != filterVanishedWindows)
        earlierHandler = previous;
    installed = true;
}

// Back to the earlier handler once nothing needs the filter. A handler set after ours stays:
// it may pass errors on to ours, which then still passes them on.
void uninstallWhenUnused()
{
    if (! installed || scopes.load() > 0)
        return;
    {
        const std::lock_guard<std::mutex> guard (filterLock);
        if (! embeddedWindows.empty())
            return;
    }
    syncDisplay();
    auto* x = juce::X11Symbols::getInstance();
    const auto current = x->xSetErrorHandler (earlierHandler);
    if (current != filterVanishedWindows)
        x->xSetErrorHandler (current);
    else
        installed = false;
}
} // namespace

EmbeddedWindowErrors::EmbeddedWindowErrors (unsigned long w) : window (w)
{
    install();
    const std::lock_guard<std::mutex> guard (filterLock);
    embeddedWindows.push_back (window);
}

EmbeddedWindowErrors::~EmbeddedWindowErrors()
{
    syncDisplay();
    {
        const std::lock_guard<std::mutex> guard (filterLock);
        const auto found = std::find (embeddedWindows.begin(), embeddedWindows.end(), window);
        if (found != embeddedWindows.end())
            embeddedWindows.erase (found);
    }
    uninstallWhenUnused();
}

ScopedVanishedWindowErrors::ScopedVanishedWindowErrors()
{
    syncDisplay();
    install();
    ++scopes;
}

ScopedVanishedWindowErrors::~ScopedVanishedWindowErrors()
{
    syncDisplay();
    --scopes;
    uninstallWhenUnused();
}
} // namespace lumivarex::platform
