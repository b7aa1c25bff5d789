// The framework's walks through the X window tree meet windows of other processes, which may be
// destroyed between the request that named them and the walk. This process, like a plug-in's
// host, has no X error handler but Xlib's own, which ends the process on any error.

#include <gtest/gtest.h>

// JUCE's own X11 declarations, for the display it draws on (after the test framework, whose names
// Xlib's macros would change).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/ScreenSupport.h"

#include <memory>
#include <utility>

namespace lumivarex
{
namespace
{
struct DisplayCloser
{
    void operator() (Display* d) const { XCloseDisplay (d); }
};

// A window of another connection, as another process has it: mapped over the root, where the
// window manager leaves it alone, and given the keyboard focus.
struct FocusedForeignWindow
{
    std::unique_ptr<Display, DisplayCloser> display { XOpenDisplay (nullptr) };
    ::Window window = 0;

    FocusedForeignWindow()
    {
        if (display == nullptr)
            return;
        auto* d = display.get();
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        window = XCreateWindow (d, DefaultRootWindow (d), 600, 500, 80, 60, 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect, &attributes);
        XMapWindow (d, window);
        XSync (d, False);
        XSetInputFocus (d, window, RevertToParent, CurrentTime);
        XSync (d, False);
    }

    void destroy()
    {
        if (window == 0)
            return;
        XDestroyWindow (display.get(), window);
        XSync (display.get(), False);
        window = 0;
    }

    ~FocusedForeignWindow() { destroy(); }
};

// Called by Xlib after each request JUCE's display makes: destroys the foreign window after the
// first one once armed, i.e. between the request that names it and the walk from it.
FocusedForeignWindow* goesAfterNextRequest = nullptr;

int destroyAfterRequest (Display*)
{
    if (auto* foreign = std::exchange (goesAfterNextRequest, nullptr))
        foreign->destroy();
    return 0;
}

// A window asks whether it has the keyboard focus: the framework asks the server for the focus
// window (another process's) and walks up from it to see whether it lies inside its own. The
// other process destroys that window in between. The answer is "no", and the process goes on.
TEST (WindowTreeOnScreen, AWalkFromTheFocusSurvivesTheFocusWindowGoingMeanwhile)
{
    LUMIVAREX_REQUIRE_WINDOWS();

    juce::Component ours;
    ours.setSize (120, 80);
    test::ScreenWindow shown (ours, { 40, 40 });
    auto* peer = ours.getPeer();
    ASSERT_NE (peer, nullptr);
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (display, nullptr);

    FocusedForeignWindow foreign;
    ASSERT_NE (foreign.window, 0u) << "no window of another connection";
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus (display, &focus, &revert);
    ASSERT_EQ (focus, foreign.window) << "the other connection's window did not take the focus";

    const auto previous = XSetAfterFunction (display, destroyAfterRequest);
    goesAfterNextRequest = &foreign;
    const auto focused = peer->isFocused();
    XSetAfterFunction (display, previous);

    EXPECT_EQ (goesAfterNextRequest, nullptr) << "the framework asked the server nothing";
    EXPECT_EQ (foreign.window, 0u);
    EXPECT_FALSE (focused);
    // The walk left the display as it found it: a later request is answered.
    XSync (display, False);
    EXPECT_NE (XDefaultRootWindow (display), 0u);
}
} // namespace
} // namespace lumivarex
