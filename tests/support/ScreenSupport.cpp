#include "support/ScreenSupport.h"
#include "platform/SystemText.h"

#include "support/PluginTestSupport.h"
#include "platform/QueuedWindowEvents.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace lumivarex::test
{
namespace
{
// The message loop as the pointer and window waits run it: in slices, each after the window
// events Xlib already holds, which the loop itself would not wake for.
void pumpWindowEventsFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) std::max (ms, 0);
    do
    {
        platform::dispatchQueuedWindowEvents();
        const auto now = juce::Time::getMillisecondCounter();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (std::clamp ((int) (end - now), 0, 5));
    } while (juce::Time::getMillisecondCounter() < end);
    platform::dispatchQueuedWindowEvents();
}

bool pumpWindowEventsUntil (const std::function<bool()>& condition, int timeoutMs)
{
    return pumpMessagesUntil ([&]
    {
        platform::dispatchQueuedWindowEvents();
        return condition();
    }, timeoutMs);
}

struct DisplayCloser
{
    void operator() (Display* d) const { XCloseDisplay (d); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

DisplayHandle openDisplay()
{
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == 0)
        return {};
    return DisplayHandle (XOpenDisplay (name));
}

bool hasWindowManager (Display* d)
{
    const Atom check = XInternAtom (d, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;

    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const auto status = XGetWindowProperty (d, DefaultRootWindow (d), check, 0, 1, False, XA_WINDOW,
                                            &type, &format, &count, &remaining, &data);
    const bool found = status == Success && type == XA_WINDOW && count == 1;
    if (data != nullptr)
        XFree (data);
    return found;
}

int channelOf (unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    const auto max = mask >> shift;
    return (int) (((pixel & mask) >> shift) * 255 / max);
}

void sendButton (int button, bool down)
{
    if (auto display = openDisplay())
    {
        XTestFakeButtonEvent (display.get(), (unsigned) button, down ? True : False, CurrentTime);
        XSync (display.get(), False);
    }
}
} // namespace

WindowDisplay findWindowDisplay()
{
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == 0)
        return { false, "DISPLAY is not set" };

    auto display = openDisplay();
    if (display == nullptr)
        return { false, "cannot open display " + platform::textFromSystem (name) };
    if (! hasWindowManager (display.get()))
        return { false, "no window manager runs on display " + platform::textFromSystem (name) };
    return { true, {} };
}

bool windowDisplayRequired()
{
    const auto flag = [] (const char* variable, const char* value)
    {
        const char* v = std::getenv (variable);
        return v != nullptr && platform::textFromSystem (v).trim().equalsIgnoreCase (value);
    };
    return flag ("LUMIVAREX_REQUIRE_DISPLAY", "1") || flag ("CI", "true");
}

juce::Rectangle<int> windowOnScreen (juce::Component& topLevel)
{
    auto* peer = topLevel.getPeer();
    auto display = openDisplay();
    if (peer == nullptr || display == nullptr)
        return {};
    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    XWindowAttributes attributes;
    if (XGetWindowAttributes (display.get(), window, &attributes) == 0)
        return {};
    int x = 0, y = 0;
    ::Window child = 0;
    if (! XTranslateCoordinates (display.get(), window, DefaultRootWindow (display.get()), 0, 0, &x, &y, &child))
        return {};
    return { x, y, attributes.width, attributes.height };
}

juce::Image captureScreen (juce::Rectangle<int> area)
{
    juce::Image result (juce::Image::RGB, std::max (area.getWidth(), 1), std::max (area.getHeight(), 1), true);
    auto display = openDisplay();
    if (display == nullptr || area.isEmpty())
        return result;

    XSync (display.get(), False);
    XImage* shot = XGetImage (display.get(), DefaultRootWindow (display.get()), area.getX(), area.getY(),
                              (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    if (shot == nullptr)
        return result;

    const juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto p = XGetPixel (shot, x, y);
            pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) channelOf (p, shot->red_mask),
                                                       (juce::uint8) channelOf (p, shot->green_mask),
                                                       (juce::uint8) channelOf (p, shot->blue_mask)));
        }
    XDestroyImage (shot);
    return result;
}

juce::File saveScreenshot (const juce::Image& image, const juce::String& name)
{
    const char* folderName = std::getenv ("LUMIVAREX_SCREENSHOT_DIR");
    if (folderName == nullptr || *folderName == 0)
        return {};

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (platform::textFromSystem (folderName)));
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    if (! out.openedOk() || ! png.writeImageToStream (image, out))
        return {};
    return file;
}

void moveMouseTo (juce::Point<int> screenPosition)
{
    if (auto display = openDisplay())
    {
        XTestFakeMotionEvent (display.get(), -1, screenPosition.x, screenPosition.y, CurrentTime);
        XSync (display.get(), False);
    }
}

void pressMouseButton (int button) { sendButton (button, true); }

void typeKey (unsigned long keySym)
{
    if (auto display = openDisplay())
    {
        const auto code = XKeysymToKeycode (display.get(), (KeySym) keySym);
        XTestFakeKeyEvent (display.get(), code, True, CurrentTime);
        XTestFakeKeyEvent (display.get(), code, False, CurrentTime);
        XSync (display.get(), False);
    }
}
void releaseMouseButton (int button)
{
    sendButton (button, false);
    // Until the framework has read the release it still counts the button as held, and a window
    // closed before then leaves it so: the next test's first press would be taken for a drag.
    pumpWindowEventsUntil ([] { return ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); }, 2000);
}

namespace
{
// A new window is mapped and then moved by the window manager; a press aimed at the first place
// lands on whatever lies under it, so wait for the same place twice in a row with the point
// (target coordinates) the target's own. Answers where the point is on the screen.
std::optional<juce::Point<int>> settledScreenPoint (juce::Component& target, juce::Point<int> local, int timeoutMs)
{
    juce::Component::SafePointer<juce::Component> safe (&target);
    juce::Rectangle<int> last;
    int steady = 0;
    const auto settled = pumpWindowEventsUntil ([&]
    {
        if (safe == nullptr || ! safe->isShowing())
            return false;
        const auto bounds = safe->getScreenBounds();
        const auto* hit = juce::Desktop::getInstance().findComponentAt (bounds.getPosition() + local);
        const bool ours = hit != nullptr && (hit == safe.getComponent() || safe->isParentOf (hit));
        steady = (ours && bounds == last) ? steady + 1 : 0;
        last = bounds;
        if (steady < 3)
        {
            juce::Thread::sleep (20);
            return false;
        }
        return true;
    }, timeoutMs);
    if (! settled)
        return std::nullopt;
    return last.getPosition() + local;
}
} // namespace

namespace
{
// Presses the left button at a point of the target once it can be pressed there, moves the
// pointer by `by` in `steps` steps (none for a click) and releases it.
bool pressMoveRelease (juce::Component& target, juce::Point<int> from, juce::Point<int> by, int steps, int timeoutMs)
{
    const auto at = settledScreenPoint (target, from, timeoutMs);
    if (! at)
        return false;

    moveMouseTo (*at);
    pumpWindowEventsFor (60);
    pressMouseButton (1);
    pumpWindowEventsFor (40);
    for (int step = 1; step <= steps; ++step)
    {
        moveMouseTo (*at + by * step / steps);
        pumpWindowEventsFor (20);
    }
    releaseMouseButton (1);
    return true;
}
} // namespace

bool clickOnScreen (juce::Component& target, int timeoutMs)
{
    return pressMoveRelease (target, target.getLocalBounds().getCentre(), {}, 0, timeoutMs);
}

bool dragOnScreen (juce::Component& target, juce::Point<int> from, juce::Point<int> by, int timeoutMs)
{
    return pressMoveRelease (target, from, by, 10, timeoutMs);
}

juce::Image captureScreenWhen (juce::Rectangle<int> area, const std::function<bool (const juce::Image&)>& ready, int timeoutMs)
{
    juce::Image shot;
    pumpMessagesUntil ([&]
    {
        pumpMessagesFor (20);
        shot = captureScreen (area);
        return ready (shot);
    }, timeoutMs);
    return shot;
}

// A top-level window of a connection of its own, which nobody reads events from.
struct ScreenWindow::HostFrame
{
    DisplayHandle display = openDisplay();
    ::Window window = 0;

    HostFrame (juce::Rectangle<int> area)
    {
        if (display == nullptr)
            return;
        auto* d = display.get();
        window = XCreateSimpleWindow (d, DefaultRootWindow (d), area.getX(), area.getY(), (unsigned) area.getWidth(),
                                      (unsigned) area.getHeight(), 0, 0, WhitePixel (d, DefaultScreen (d)));
        XMapWindow (d, window);
        XSync (d, False);
    }

    ~HostFrame()
    {
        if (display != nullptr && window != 0)
        {
            XDestroyWindow (display.get(), window);
            XSync (display.get(), False);
        }
    }
};

ScreenWindow::ScreenWindow (juce::Component& c, juce::Point<int> screenPosition, Frame frame) : content (c)
{
    if (frame == Frame::host)
    {
        hostFrame = std::make_unique<HostFrame> (content.getLocalBounds() + screenPosition);
        content.setTopLeftPosition ({});
        content.addToDesktop (0, (void*) hostFrame->window);
        content.setVisible (true);
        return;
    }
    content.setTopLeftPosition (screenPosition);
    content.addToDesktop (0);
    content.setVisible (true);
    content.toFront (false);
}

ScreenWindow::~ScreenWindow()
{
    content.removeFromDesktop();
    hostFrame.reset();
}

juce::Point<int> ScreenWindow::toScreen (juce::Point<int> contentPosition) const
{
    return content.localPointToGlobal (contentPosition);
}

juce::Image ScreenWindow::captureWhen (const std::function<bool (const juce::Image&)>& ready, int timeoutMs)
{
    juce::Image shot;
    pumpWindowEventsUntil ([&]
    {
        pumpWindowEventsFor (20);
        // Where the X server has the window, not where the framework last heard it was: the window
        // manager moves a new window before the framework hears of it. Until the framework has
        // caught up, a click aimed through it would miss, so keep waiting for that too (a picture
        // of the right place is answered all the same when the time runs out).
        const auto onScreen = windowOnScreen (content);
        shot = captureScreen (onScreen.isEmpty() ? content.getScreenBounds() : content.getLocalBounds() + onScreen.getPosition());
        return ready (shot) && (onScreen.isEmpty() || onScreen.getPosition() == content.getScreenPosition());
    }, timeoutMs);
    return shot;
}
} // namespace lumivarex::test
