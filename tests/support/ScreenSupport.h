#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>

// Window tests: real top-level windows on an X display with a window manager, read back from the
// screen as a person sees them. scripts/with-display.sh provides such a display (the test command
// runs the suite under it). Test suites whose names end in "OnScreen" run one at a time (CTest
// resource lock), since their windows share the one screen.
namespace lumivarex::test
{
struct WindowDisplay
{
    bool available = false;
    juce::String reason;   // why windows cannot be shown, when not available
};

// Opens $DISPLAY and checks that a window manager runs there.
WindowDisplay findWindowDisplay();

// The test command promised a display (LUMIVAREX_REQUIRE_DISPLAY=1, or CI=true).
bool windowDisplayRequired();

// The screen's pixels in that area (screen coordinates), opaque.
juce::Image captureScreen (juce::Rectangle<int> area);

// Where the X server has a top-level component's window now (empty when it has none). JUCE learns
// of the window manager's moves and resizes later, so its own bounds can still be the old ones.
juce::Rectangle<int> windowOnScreen (juce::Component& topLevel);

// Writes the image as "<name>.png" into $LUMIVAREX_SCREENSHOT_DIR when that is set; answers the
// file, or a null file when no folder is set.
juce::File saveScreenshot (const juce::Image& image, const juce::String& name);

// Pointer input through the X server's test extension, as a person's mouse would give it.
void moveMouseTo (juce::Point<int> screenPosition);
void pressMouseButton (int button);     // 1 left, 3 right
void releaseMouseButton (int button);

// A key pressed and released through the X server's test extension, as a person types it, to
// whichever window has the keyboard focus; `keySym` is X's name of the key (XK_Return, ...).
void typeKey (unsigned long keySym);

// Clicks the middle of a component with the left button, once its window has settled where the
// window manager put it and the middle is the component's own (not covered by another window);
// answers false, without clicking, when that never happened.
bool clickOnScreen (juce::Component& target, int timeoutMs = 5000);

// Presses the left button at a point of a component (its own coordinates) once it can be pressed
// there as clickOnScreen waits for, moves the pointer by `by` in steps and releases it.
bool dragOnScreen (juce::Component& target, juce::Point<int> from, juce::Point<int> by, int timeoutMs = 5000);

// Runs the message loop as the framework runs it (no help with events Xlib holds) until `ready`
// answers true for a capture of the screen area, or the time ran out; answers the last capture.
juce::Image captureScreenWhen (juce::Rectangle<int> area, const std::function<bool (const juce::Image&)>& ready, int timeoutMs);

// Shows one component as a top-level window of its own size at a place on the screen, and
// takes it off the desktop again when destroyed.
class ScreenWindow
{
public:
    // How the component's window is framed: a top-level window of the framework's own, or a
    // child of a top-level window that another connection to the X server made, as a host frames a
    // plug-in's editor: the window manager's events about the frame then never reach the framework.
    enum class Frame
    {
        own,
        host
    };

    ScreenWindow (juce::Component& content, juce::Point<int> screenPosition, Frame frame = Frame::own);
    ~ScreenWindow();

    // Pumps the message loop until the window's area of the screen (the content's size where the
    // X server has its window) satisfies `ready`; answers the last capture of that area (content
    // coordinates), also when the time ran out.
    juce::Image captureWhen (const std::function<bool (const juce::Image&)>& ready, int timeoutMs = 10000);

    // Screen position of a point of the content.
    juce::Point<int> toScreen (juce::Point<int> contentPosition) const;

private:
    juce::Component& content;
    struct HostFrame;
    std::unique_ptr<HostFrame> hostFrame;
};
} // namespace lumivarex::test

// Skips a window test loudly where no display is set up, and fails it where the test command
// promised one.
#define LUMIVAREX_REQUIRE_WINDOWS()                                                                     \
    do                                                                                                  \
    {                                                                                                   \
        const auto lumivarexDisplay = ::lumivarex::test::findWindowDisplay();                           \
        if (! lumivarexDisplay.available)                                                               \
        {                                                                                               \
            if (::lumivarex::test::windowDisplayRequired())                                             \
                FAIL() << "no display for window tests: " << lumivarexDisplay.reason;                   \
            std::cerr << "\n*** WINDOW TEST NOT RUN: " << lumivarexDisplay.reason                       \
                      << " (run it under scripts/with-display.sh) ***\n\n";                             \
            GTEST_SKIP() << "no display: " << lumivarexDisplay.reason;                                  \
        }                                                                                               \
    } while (false)
