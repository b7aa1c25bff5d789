#pragma once

namespace lumivarex::platform
{
// A plug-in's process may have no X error handler of its own, and then Xlib ends the process
// on any error. The embedded web view's window belongs to the helper process and vanishes with
// it, at any moment; the embedding (JUCE's) keeps addressing it until it learns so, and the
// errors that follow must not end the host. Both classes here put one filtering handler in
// front of whatever handler was set: it drops BadWindow and BadDrawable errors about the
// windows named, and passes every other error on. Message thread.

/** While it lives, errors about this window (one of the helper's, embedded here) are dropped. */
class EmbeddedWindowErrors
{
public:
    explicit EmbeddedWindowErrors (unsigned long window);
    ~EmbeddedWindowErrors();

    EmbeddedWindowErrors (const EmbeddedWindowErrors&) = delete;
    EmbeddedWindowErrors& operator= (const EmbeddedWindowErrors&) = delete;

private:
    unsigned long window;
};

/** While it lives, such errors about any window are dropped: the embedding lets go of windows
    that may already be gone (a host that takes the editor's window off the screen before
    deleting the editor destroys the embedded window with it). */
class ScopedVanishedWindowErrors
{
public:
    ScopedVanishedWindowErrors();
    ~ScopedVanishedWindowErrors();

    ScopedVanishedWindowErrors (const ScopedVanishedWindowErrors&) = delete;
    ScopedVanishedWindowErrors& operator= (const ScopedVanishedWindowErrors&) = delete;
};
} // namespace lumivarex::platform
