#pragma once

namespace lumivarex::platform
{
/** While it lives, X errors about windows that no longer exist (BadWindow, BadDrawable) are
    ignored; any other error goes to the handler that was set before. A plug-in's process may
    have no X error handler of its own, and then Xlib ends the process on any error.

    The embedded web view needs this when it goes: a host that takes the editor's window off the
    screen before deleting the editor destroys the embedded window with it, and the embedding
    then still addresses that window while it lets go of it. Message thread. */
class ScopedVanishedWindowErrors
{
public:
    ScopedVanishedWindowErrors();
    ~ScopedVanishedWindowErrors();

    ScopedVanishedWindowErrors (const ScopedVanishedWindowErrors&) = delete;
    ScopedVanishedWindowErrors& operator= (const ScopedVanishedWindowErrors&) = delete;

private:
    void* previousHandler = nullptr;
};
} // namespace lumivarex::platform
