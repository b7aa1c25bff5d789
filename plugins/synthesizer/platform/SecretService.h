#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

namespace lumivarex::platform
{
/** A keeper of secrets outside our files: the desktop's secret service, where one runs. Each
    secret is kept under a name of ours. Message thread (calls may wait for the service). */
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    /** Whether the service runs now; nothing is started to find out. */
    virtual bool isRunning() = 0;

    virtual bool store (const juce::String& name, const juce::String& secret) = 0;
    /** Nothing when no secret has that name or the service cannot be asked. */
    virtual std::optional<juce::String> lookup (const juce::String& name) = 0;
    /** True when no secret of that name is kept any more. */
    virtual bool remove (const juce::String& name) = 0;
};

/** The store in use: the desktop's secret service (through libsecret) unless replaced. */
std::shared_ptr<SecretStore> getSecretStore();

/** Replaces the store in use; with null no secret leaves our own files. */
void setSecretStore (std::shared_ptr<SecretStore> store);
} // namespace lumivarex::platform
