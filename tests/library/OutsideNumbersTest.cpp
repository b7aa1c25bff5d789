// Numbers that reach the synthesiser as text from outside (a host's state, a preset file, a page
// call's argument) with an exponent or a digit run too long for the framework's readers: the
// framework would gather the exponent in an int and wrap it ("1e-4294967295", about 0, reads as 10;
// "1e-4294967296" as 1), or overflow it (undefined behaviour). Each is read as no number: the
// value stays as the text had not been there.

#include "library/PresetFiles.h"
#include "library/StateNumbers.h"
#include "library/StateTree.h"
#include "support/FunctionPage.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
const char* const hostileNumbers[] = { "1e-4294967295", "1e-4294967296", "-1e+4294967297", "1e-21474836491",
                                       "0.1e-21474836494", "2.5e0000000000000000000000000000000000001234567" };

juce::ValueTree findParam (const juce::ValueTree& tree, const juce::String& id)
{
    if (tree.hasType ("PARAM") && tree.getProperty ("id").toString() == id)
        return tree;
    for (const auto& child : tree)
        if (auto found = findParam (child, id); found.isValid())
            return found;
    return {};
}

float parameterValue (test::FunctionPage& page, const char* id)
{
    auto* p = page->parameters.getParameter (id);
    return dynamic_cast<juce::RangedAudioParameter*> (p)->convertFrom0to1 (p->getValue());
}

// The whole state with the volume's stored value replaced by `text` (none: without a value).
juce::MemoryBlock stateWithVolume (test::FunctionPage& page, const char* text)
{
    juce::MemoryBlock saved;
    page->getStateInformation (saved);
    auto tree = parseStateBlock (saved.getData(), (int) saved.getSize());
    auto param = findParam (tree, "master_volume");
    EXPECT_TRUE (param.isValid());
    if (text != nullptr)
        param.setProperty ("value", text, nullptr);
    else
        param.removeProperty ("value", nullptr);
    return makeStateBlock (tree);
}

TEST (OutsideNumbers, AnExponentTooLongIsNoNumberInAStateAPresetAndAPageCall)
{
    test::FunctionPage page;
    page.setParameter ("master_volume", 0.4f);
    const auto preset = test::getTestHome().getChildFile ("Hostile.lpreset");
    const auto writePreset = [&preset] (const juce::MemoryBlock& state)
    { return preset.replaceWithText ("{\"payload\": \"" + juce::Base64::toBase64 (state.getData(), state.getSize()) + "\"}"); };

    // What a state without the value gives: the text must read as no number, as if it were not there.
    const auto plain = stateWithVolume (page, nullptr);
    page->setStateInformation (plain.getData(), (int) plain.getSize());
    const auto withoutValue = parameterValue (page, "master_volume");
    page.setParameter ("master_volume", 0.4f);
    ASSERT_NE (withoutValue, 0.4f);

    for (const auto* text : hostileNumbers)
    {
        SCOPED_TRACE (text);
        const auto state = stateWithVolume (page, text);

        // A host's state.
        page.setParameter ("master_volume", 0.4f);
        page->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_FLOAT_EQ (parameterValue (page, "master_volume"), withoutValue) << "read from the host's state";

        // A preset file holding that state.
        page.setParameter ("master_volume", 0.4f);
        ASSERT_TRUE (writePreset (state));
        EXPECT_EQ (loadPresetFile (*page, preset.getFullPathName()), lpresetLoaded);
        EXPECT_FLOAT_EQ (parameterValue (page, "master_volume"), withoutValue) << "read from the preset";
        page.setParameter ("master_volume", 0.4f);

        // A page call with the number as text: no number, so the function's default.
        EXPECT_TRUE (test::isOkReply (page.call ("graphSetNodePosition", "{\"nodeId\": \"n1\", \"x\": \"" + juce::String (text)
                                                                              + "\", \"y\": \"" + text + "\"}")));
        const auto position = page->model().graphModel.getNodePosition ("n1");
        ASSERT_TRUE (position.has_value());
        EXPECT_EQ (position->x, 0.0f);
        EXPECT_EQ (position->y, 0.0f);
    }

    // The same texts in any state attribute read through the state's number readers.
    juce::ValueTree element ("Node");
    for (const auto* text : hostileNumbers)
    {
        element.setProperty ("v", text, nullptr);
        EXPECT_EQ (readStateReal (element, "v", 0.25f), 0.25f) << text;
        EXPECT_EQ (readStateInt (element, "v", 3), 3) << text;
        EXPECT_FALSE (readStoredNumber (juce::var (text)).has_value()) << text;
    }
}
} // namespace
} // namespace lumivarex
