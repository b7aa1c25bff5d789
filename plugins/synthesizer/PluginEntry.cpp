#include "engine/SynthProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new lumivarex::SynthProcessor();
}
