// Numbers that reach the synthesiser as text from outside (a host's state, a preset file, a page
// call's argument) with an exponent or a digit run too long for the framework's readers: the
// framework would gather the exponent in an int and wrap it ("1e-4294967295", about 0, reads as 10;
// "1e-4294967296" as 1), or overflow it (undefined behaviour). Each is read as no number: the
// value stays as the text had not been there.

#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "library/PresetFiles.h"
#include "library/StateNumbers.h"
#include "library/StateTree.h"
#include "model/ChainNodeEdits.h"
#include "support/FunctionPage.h"
#include "support/LoggedLines.h"
#include "support/SignalAnalysis.h"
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
        EXPECT_FALSE (readStoredNumber (juce::var (text), "v").has_value()) << text;
    }
}

// The state with these stored texts: the level parameter's value, the first chain node's first
// value, a MIDI mapping's controller.
juce::MemoryBlock stateWithTexts (test::FunctionPage& page, const juce::String& level, const juce::String& nodeValue,
                                  const juce::String& controller)
{
    juce::MemoryBlock saved;
    page->getStateInformation (saved);
    auto tree = parseStateBlock (saved.getData(), (int) saved.getSize());
    findParam (tree, "amp_level").setProperty ("value", level, nullptr);
    auto node = tree.getChildWithName ("OscChains").getChildWithName ("OscChain").getChildWithName ("OscChainNode");
    EXPECT_TRUE (node.isValid());
    node.setProperty ("p0", nodeValue, nullptr);
    juce::ValueTree mapping ("Mapping");
    mapping.setProperty ("param", "amp_level", nullptr);
    mapping.setProperty ("cc", controller, nullptr);
    auto mappings = tree.getChildWithName ("MidiMappings");
    EXPECT_TRUE (mappings.isValid());
    mappings.appendChild (mapping, nullptr);
    return makeStateBlock (tree);
}

// Text where a stored number belongs ("abc", a number with anything after it) is no number: the
// value takes its default, as "nan" does, where it used to read as 0 (a level of "abc" loaded
// silent) or as its leading digits. A restore says so once, naming what held it; numbers written
// as text with white space around them, a sign or an exponent are still numbers.
TEST (OutsideNumbers, TextWhereAStoredNumberBelongsTakesTheDefaultAndIsSaidOnce)
{
    test::FunctionPage page;
    page.setChain (0, { makeGainNode ({ 0.5f }) });
    const auto gainDefault = makeNewChainNode (NodeType::Gain).p[0];
    const auto levelDefault = page->parameters.getParameter ("amp_level")->getDefaultValue();
    const auto preset = test::getTestHome().getChildFile ("Texts.lpreset");

    struct Case
    {
        const char* text;
        std::optional<float> number;   // none: no number
    };
    const Case cases[] {
        { "abc", std::nullopt },     { "2x", std::nullopt },       { "0.5 dB", std::nullopt }, { "", std::nullopt },
        { "--0.5", std::nullopt },   { "0.5.5", std::nullopt },    { "1e", std::nullopt },     { "0x1", std::nullopt },
        { "0.25", 0.25f },           { " 0.25 ", 0.25f },          { "+0.25", 0.25f },         { "2.5e-1", 0.25f },
        { "nan", std::nullopt },     { "inf", std::nullopt },
    };
    int restores = 0;
    for (const auto& c : cases)
    {
        for (const bool fromPreset : { false, true })
        {
            SCOPED_TRACE (juce::String ("\"") + c.text + (fromPreset ? "\" in a preset" : "\" in a host's state"));
            page.setParameter ("amp_level", 0.1f);
            page.setChain (0, { makeGainNode ({ 0.5f }) });
            // A text of its own each time: what a process says once it says once per text.
            const auto unique = juce::String (c.text) + juce::String::repeatedString (" ", ++restores);
            const auto state = stateWithTexts (page, unique, unique, unique);
            const test::LoggedLines log;
            if (fromPreset)
            {
                ASSERT_TRUE (preset.replaceWithText ("{\"payload\": \"" + juce::Base64::toBase64 (state.getData(), state.getSize()) + "\"}"));
                ASSERT_EQ (loadPresetFile (*page, preset.getFullPathName()), lpresetLoaded);
            }
            else
                page->setStateInformation (state.getData(), (int) state.getSize());

            const auto level = page->parameters.getParameter ("amp_level");
            const auto node = page->model().chains[0].nodes[0];
            const auto mappings = page->engine().midiMappings.listMappings();
            ASSERT_EQ (mappings.size(), 1u);
            const auto said = log.with ("text where numbers belong");
            if (c.number.has_value())
            {
                EXPECT_NEAR (level->convertFrom0to1 (level->getValue()), *c.number, 1.0e-6f);
                EXPECT_NEAR (node.p[0], *c.number, 1.0e-6f);
                EXPECT_EQ (said.size(), 0) << said.joinIntoString ("\n");
                continue;
            }
            EXPECT_FLOAT_EQ (level->getValue(), levelDefault) << "the level takes its default";
            EXPECT_FLOAT_EQ (node.p[0], gainDefault) << "the node's value takes its type's default";
            EXPECT_EQ (mappings[0].cc, 0) << "the controller takes its default";
            // Words the reader knows as no finite number are taken as NaN always was: without a word.
            if (juce::String (c.text) == "nan" || juce::String (c.text) == "inf")
                continue;
            ASSERT_EQ (said.size(), 1) << "said once: " << said.joinIntoString ("\n");
            EXPECT_TRUE (said[0].contains ("amp_level " + unique.quoted())) << said[0];
            EXPECT_TRUE (said[0].contains ("p0 ")) << said[0];
            EXPECT_TRUE (said[0].contains ("cc ")) << said[0];
        }
    }

    // The level's default plays: a held note is heard at the default patch's level, not silence.
    const auto state = stateWithTexts (page, "abc", "0.5", "1");
    page->setStateInformation (state.getData(), (int) state.getSize());
    page.setChain (0, {});
    page.render (juce::MidiMessage::noteOn (1, 69, 1.0f));
    const auto held = page.renderSeconds (1.0);
    const std::vector<float> sustained (held.end() - (int) page.rate / 4, held.end());
    EXPECT_NEAR (test::peak (sustained), test::ProcessorRig::defaultSustainAmplitude(), 0.05);
}
} // namespace
} // namespace lumivarex
