#include "support/Vst3Host.h"

namespace lumivarex::test
{
std::unique_ptr<juce::AudioPluginInstance> Vst3Host::load (const juce::String& bundlePath, double sampleRate, int blockSize)
{
    types.clear();
    format.findAllTypesForFile (types, bundlePath);
    if (types.isEmpty())
    {
        error = "no plug-in found in " + bundlePath;
        return {};
    }
    return format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
}
} // namespace lumivarex::test
