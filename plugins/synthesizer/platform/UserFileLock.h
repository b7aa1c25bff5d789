#pragma once

// The lock every per-user file is changed under (UserFiles.h), for a change of more than one file
// that must be one step among instances.

#include <juce_core/juce_core.h>

#include <mutex>

namespace lumivarex::platform
{
/** The lock of a per-user file, held for the object's life: this process's own, then an
    exclusive advisory lock on ".locks/<name>" beside it (never the file itself, which a change
    replaces). changeUserFile holds it around one file's change; a change of more than one file
    that must be one step among instances (the preset library: its folder and its database) holds
    the lock of the file that stands for them all. Taken again on the thread holding it, it goes on
    under the lock already held. `status` says why it could not be taken. */
class UserFileLock
{
public:
    explicit UserFileLock (const juce::File& target);
    ~UserFileLock();

    UserFileLock (const UserFileLock&) = delete;
    UserFileLock& operator= (const UserFileLock&) = delete;

    juce::Result status = juce::Result::ok();

private:
    juce::String path;
    std::mutex* local = nullptr;
    int fd = -1;
    bool reentered = false;
};

} // namespace lumivarex::platform
