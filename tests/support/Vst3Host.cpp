/*
 * Hosts a built VST3 bundle for tests and converts between the plug-in's own state and the XML
 * wrapper its host uses. The two state conversions are inverses, so a test can move a state block
 * either way.
 */
#include "support/Vst3Host.h"

namespace lumivarex::test
{
std::unique_ptr<juce::AudioPluginInstance> Vst3Host::load (const juce::String& bundlePath, double sampleRate, int blockSize)
{
    // A repeated load must not pick up a description left from an earlier bundle, since the first
    // entry is the one instantiated.
    types.clear();
    format.findAllTypesForFile (types, bundlePath);
    if (types.isEmpty())
    {
        error = "no plug-in found in " + bundlePath;
        return {};
    }
    return format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
}

juce::MemoryBlock asHostedState (const juce::MemoryBlock& pluginState)
{
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (head, block);
    return block;
}

juce::MemoryBlock pluginStateFromHosted (const juce::MemoryBlock& hostedState)
{
    juce::MemoryBlock own;
    if (const auto head = juce::AudioProcessor::getXmlFromBinary (hostedState.getData(), (int) hostedState.getSize()))
        own.fromBase64Encoding (head->getChildElementAllSubText ("IComponent", {}));
    return own;
}

std::vector<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& instance)
{
    std::vector<juce::AudioProcessorParameter*> own;
    for (auto* p : instance.getParameters())
    {
        // Filtering goes by name alone, so the synthesiser's own parameters must not use these
        // names or prefixes. The returned pointers belong to the instance and are valid only while
        // it lives.
        const auto name = p->getName (64);
        if (name.startsWith ("MIDI CC ") || name == "Bypass" || name.startsWith ("Program"))
            continue;
        own.push_back (p);
    }
    return own;
}
} // namespace lumivarex::test
