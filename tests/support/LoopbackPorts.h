#pragma once

#include <juce_core/juce_core.h>

namespace lumivarex::test
{
// A TCP listener on the loopback interface for as long as it lives.
struct LoopbackListener
{
    juce::StreamingSocket socket;
    bool listening;

    explicit LoopbackListener (int port) : listening (socket.createListener (port, "127.0.0.1")) {}
    int port() const { return socket.getBoundPort(); }
};

// A loopback port with nothing listening on it (as far as a moment ago could tell).
int closedLoopbackPort();
} // namespace lumivarex::test
