/*
 * Tests a rotary knob by itself, bound to a processor parameter, and as a target for MIDI learn.
 * Two fixtures each own a processor and a knob, and the tests drive them through direct calls,
 * made-up mouse events, host-side parameter writes and hand-built MIDI blocks. Timer callbacks are
 * called by hand, so the learn pulse advances by an exact number of steps without a running
 * message loop. Results are read from the slider, the value text, the recorded host events, the
 * mapping list or pixels painted offscreen.
 */
#include "ui/RotaryKnob.h"

#include "engine/SynthProcessor.h"
#include "ui/NeomorphicLookAndFeel.h"

#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumivarex
{
namespace
{
using test::colourNear;
using test::mouseEventAt;

std::unique_ptr<SynthProcessor> makeBlankProcessor()
{
    // The guard is a local, so it is still alive while the return expression constructs the
    // processor. The constructor therefore runs with the variable set, and the guard is destroyed
    // only afterwards.
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    return std::make_unique<SynthProcessor>();
}

TEST (RotaryKnobValueText, TwoDecimalsBelowTenElseWholeNumbersTiesToEven)
{
    // The format is picked from the magnitude before rounding: 9.999 is below ten, so it keeps two
    // decimals and becomes "10.00", while 10.0 gives "10". The .5 rows fix the tie rule, with 12.5
    // going down to 12 and 13.5 up to 14; the negative rows mirror this, -10.5 to -10 and -11.5 to
    // -12.
    const struct { double value; const char* text; } table[] = {
        { 9.999, "10.00" }, { 10.0, "10" }, { -0.5, "-0.50" }, { -3.5, "-3.50" }, { 12.5, "12" }, { 13.5, "14" },
        { 440.0, "440" }, { 0.0, "0.00" }, { 9.994, "9.99" }, { -9.999, "-10.00" }, { -10.5, "-10" }, { -11.5, "-12" },
        { 1000.4, "1000" }, { 6000.0, "6000" }, { 0.126, "0.13" },
    };
    for (const auto& row : table)
        EXPECT_EQ (RotaryKnob::formatValue (row.value), row.text) << row.value;

    // The same rule must hold for the text the knob shows, both for the value given at
    // construction and after a later change.
    RotaryKnob knob ("Fine", -100.0f, 1000.0f, 9.999f);
    EXPECT_EQ (knob.getValueText(), "10.00");
    knob.setValue (12.5f);
    EXPECT_EQ (knob.getValueText(), "12");
}

TEST (RotaryKnob, BuildsADialWithItsNameAndValueBelow)
{
    RotaryKnob knob ("Cutoff", 20.0f, 20000.0f, 8000.0f);
    knob.setSize (72, 88);
    auto& slider = knob.getSlider();

    EXPECT_EQ (knob.getNameText(), "Cutoff");
    EXPECT_EQ (knob.getValueText(), "8000");
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_FALSE (slider.getWantsKeyboardFocus());
    EXPECT_DOUBLE_EQ (slider.getMinimum(), 20.0);
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 20000.0);
    // An interval of zero means the slider does not snap to steps, so the dial is continuous over
    // its range.
    EXPECT_DOUBLE_EQ (slider.getInterval(), 0.0);
    EXPECT_EQ (slider.findColour (juce::Slider::rotarySliderFillColourId).getARGB(), 0xff4a82ffu);
    EXPECT_EQ (slider.findColour (juce::Slider::rotarySliderOutlineColourId).getARGB(), 0xffdce1e9u);
    EXPECT_FALSE (knob.isAttached());

    // The height of 88 splits into a 58 pixel dial, a gap of 2 and two text rows of 14, so the
    // rows start at 60 and 74.
    EXPECT_EQ (slider.getBounds(), juce::Rectangle<int> (0, 0, 72, 58));
    // Stops the test here if the count is off, because the next lines dereference the children by
    // index.
    ASSERT_EQ (knob.getNumChildComponents(), 3);
    EXPECT_EQ (knob.getChildComponent (1)->getBounds(), juce::Rectangle<int> (0, 60, 72, 14));
    EXPECT_EQ (knob.getChildComponent (2)->getBounds(), juce::Rectangle<int> (0, 74, 72, 14));
}

TEST (RotaryKnob, ReportsUserChangesButNotItsOwnSettings)
{
    RotaryKnob knob ("BPM", 20.0f, 300.0f, 120.0f);
    std::vector<float> reported;
    // The callback is installed together with a starting value, and that value must change the
    // text without being reported back. Otherwise code that fills a knob from its model would be
    // called by its own update.
    knob.setValueAndOnChange (90.0f, [&] (float v) { reported.push_back (v); });
    EXPECT_TRUE (reported.empty());
    EXPECT_EQ (knob.getValueText(), "90");

    knob.setValue (100.0f);
    EXPECT_TRUE (reported.empty());
    EXPECT_EQ (knob.getValueText(), "100");

    // Setting the inner slider with a synchronous notification stands in for a user's change. The
    // listeners have run by the time the call returns, so the report can be checked at once.
    knob.getSlider().setValue (240.0, juce::sendNotificationSync);
    ASSERT_EQ (reported.size(), 1u);
    EXPECT_FLOAT_EQ (reported[0], 240.0f);
    EXPECT_EQ (knob.getValueText(), "240");

    knob.getSlider().setValue (5000.0, juce::sendNotificationSync);   // held to its range
    EXPECT_FLOAT_EQ (reported.back(), 300.0f);
}

//==============================================================================
// Records what a host hears from the processor about parameter changes and gestures.
struct HostRecorder : juce::AudioProcessorListener
{
    // Gestures and values share one list, so their relative order can be checked as well as their
    // presence.
    std::vector<std::pair<char, int>> events;   // 'b' begin, 'v' value, 'e' end; parameter index

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events.emplace_back ('v', index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.emplace_back ('b', index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.emplace_back ('e', index); }
};

// Member order matters: the processor is declared first, so it exists before its parameter is
// looked up and outlives the knob attached to its parameter tree.
struct BoundKnob
{
    std::unique_ptr<SynthProcessor> processor = makeBlankProcessor();
    RotaryKnob knob { "Master Vol", 0.0f, 1.0f, 0.8f };
    juce::RangedAudioParameter* volume = processor->parameters.getParameter ("master_volume");

    BoundKnob()
    {
        knob.setSize (72, 88);
        // A component that is not marked visible is skipped by JUCE's hit testing, and one test
        // asks which component lies at a point.
        knob.setVisible (true);
        knob.attachToParameter (processor->parameters, "master_volume");
    }

    // Hosts speak in normalised values, so the plain value is converted through the parameter's
    // own range before it is sent.
    void hostSets (juce::RangedAudioParameter* p, float plain) { p->setValueNotifyingHost (p->convertTo0to1 (plain)); }
};

TEST (RotaryKnobParameter, TakesTheParametersRangeAndFollowsTheHost)
{
    BoundKnob f;
    ASSERT_NE (f.volume, nullptr);
    EXPECT_TRUE (f.knob.isAttached());
    // The knob was built with a maximum of 1.0, so reading 2.0 shows that attaching replaced the
    // constructor's range with the parameter's.
    EXPECT_DOUBLE_EQ (f.knob.getSlider().getMaximum(), 2.0);
    EXPECT_NEAR (f.knob.getSlider().getValue(), 0.8, 1e-6);
    EXPECT_EQ (f.knob.getValueText(), "0.80");

    f.hostSets (f.volume, 1.5f);
    EXPECT_NEAR (f.knob.getSlider().getValue(), 1.5, 1e-6);
    EXPECT_EQ (f.knob.getValueText(), "1.50");

    // Declared after the fixture, so this knob and its attachment are destroyed before the
    // processor they refer to.
    RotaryKnob pitch ("Pitch", -24.0f, 24.0f, 0.0f);
    pitch.attachToParameter (f.processor->parameters, "osc_1_pitch");
    f.hostSets (f.processor->parameters.getParameter ("osc_1_pitch"), 12.0f);
    EXPECT_DOUBLE_EQ (pitch.getSlider().getValue(), 12.0);
    EXPECT_EQ (pitch.getValueText(), "12");
}

TEST (RotaryKnobParameter, AnUnknownIdLeavesTheKnobUnbound)
{
    BoundKnob f;
    f.knob.attachToParameter (f.processor->parameters, "osc_1_pan");   // the tree has no such parameter
    EXPECT_FALSE (f.knob.isAttached());

    const double before = f.knob.getSlider().getValue();
    // The parameter moves to 0.1 while the knob must stay where it was, since a failed attach also
    // drops the binding to the volume.
    f.hostSets (f.volume, 0.1f);
    EXPECT_DOUBLE_EQ (f.knob.getSlider().getValue(), before) << "the earlier binding is gone";

    // Now the other direction: the dial moves to 0.3 and updates its own text, but the parameter
    // must keep the 0.1 the host set.
    f.knob.getSlider().setValue (0.3, juce::sendNotificationSync);
    EXPECT_NEAR (f.volume->convertFrom0to1 (f.volume->getValue()), 0.1f, 1e-4f);
    EXPECT_EQ (f.knob.getValueText(), "0.30");
}

TEST (RotaryKnobParameter, ADragIsOneHostGestureAroundTheValueChanges)
{
    BoundKnob f;
    HostRecorder host;
    f.processor->addListener (&host);
    const int index = f.volume->getParameterIndex();

    // Starts at the centre of the 72 by 58 dial and ends 69 pixels higher, which turns the value
    // up from 0.8.
    test::dragMouse (f.knob.getSlider(), { 36.0f, 29.0f }, { 36.0f, -40.0f });
    // The recorder is a local that dies before the fixture, so it has to be unregistered while the
    // processor can still reach it.
    f.processor->removeListener (&host);

    ASSERT_GE (host.events.size(), 3u);
    EXPECT_EQ (host.events.front(), std::make_pair ('b', index));
    EXPECT_EQ (host.events.back(), std::make_pair ('e', index));
    // Everything between the first and last event must be a value change of this same parameter,
    // so a second begin or end inside the drag fails. Writing the bound as i + 1 < size avoids
    // subtracting from an unsigned size.
    for (size_t i = 1; i + 1 < host.events.size(); ++i)
        EXPECT_EQ (host.events[i], std::make_pair ('v', index));

    const float now = f.volume->convertFrom0to1 (f.volume->getValue());
    EXPECT_GT (now, 0.9f);
    EXPECT_EQ (f.knob.getValueText(), RotaryKnob::formatValue (f.knob.getSlider().getValue()));
}

TEST (RotaryKnobParameter, APressBesideTheLabelsStartsTheDialsGesture)
{
    BoundKnob f;
    HostRecorder host;
    f.processor->addListener (&host);
    // (36, 59) lies between the dial (height 58) and the name label (from 60): the knob itself.
    ASSERT_EQ (f.knob.getComponentAt (36, 59), &f.knob);
    // The press goes to the knob and the release to its slider. The begin event can only appear if
    // the knob passes the press on to the dial.
    f.knob.mouseDown (mouseEventAt (f.knob, { 36.0f, 59.0f }));
    f.knob.getSlider().mouseUp (mouseEventAt (f.knob.getSlider(), { 36.0f, 59.0f }, {}));
    f.processor->removeListener (&host);

    ASSERT_FALSE (host.events.empty());
    EXPECT_EQ (host.events.front(), std::make_pair ('b', f.volume->getParameterIndex()));
}

//==============================================================================
struct MenuItem
{
    int id;
    juce::String text;
    bool enabled, ticked;
};

// Flattens a menu into plain copies that stay valid after the menu is gone. Separators are left
// out of the list and added to the caller's counter, which is not reset here and so must start at
// zero.
std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu, int* separators = nullptr)
{
    std::vector<MenuItem> items;
    juce::PopupMenu::MenuItemIterator it (menu);
    while (it.next())
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
        {
            if (separators != nullptr)
                ++*separators;
            continue;
        }
        items.push_back ({ item.itemID, item.text, item.isEnabled, item.isTicked });
    }
    return items;
}

// Holds an unattached knob whose learn target is the processor's own mapping manager. The
// processor comes first because the reference below points into its engine.
struct LearnKnob
{
    std::unique_ptr<SynthProcessor> processor = makeBlankProcessor();
    MidiMappingManager& mappings = processor->engine().midiMappings;
    RotaryKnob knob { "Level", 0.0f, 1.0f, 0.7f };

    explicit LearnKnob (const juce::String& learnId = "osc_1_level") { knob.setMidiLearnTarget (&mappings, learnId); }

    // The audio thread's side of learning: the block's first controller or note becomes the mapping.
    void midiArrives (const juce::MidiMessage& m)
    {
        // Learning runs on the calling thread here, so the mapping can be checked as soon as the
        // call returns.
        juce::MidiBuffer block;
        block.addEvent (m, 0);
        mappings.learnFromMidi (block, processor->parameters);
    }
    void learn (const juce::String& id, const juce::MidiMessage& m)
    {
        mappings.armLearn (id);
        midiArrives (m);
    }
    // Advances a knob by one timer step. It takes the knob as an argument so that tests with a
    // second knob can step that one too.
    static void tick (RotaryKnob& k) { k.timerCallback(); }
};

struct MenuCase
{
    const char* name;
    std::function<void (LearnKnob&)> setUp;
    bool learnTicked;
    bool clearEnabled;
    const char* mappedTo;   // the third item's text, or null for none
};

class RotaryKnobLearnMenu : public ::testing::TestWithParam<MenuCase> {};

TEST_P (RotaryKnobLearnMenu, ShowsLearnClearAndTheMapping)
{
    const auto& c = GetParam();
    LearnKnob f;
    c.setUp (f);

    int separators = 0;
    const auto items = itemsOf (f.knob.buildMidiLearnMenu(), &separators);
    EXPECT_EQ (separators, 1);
    // The items are indexed below, so a wrong count has to end the test instead of reading past
    // the end.
    ASSERT_EQ (items.size(), c.mappedTo != nullptr ? 3u : 2u);

    EXPECT_EQ (items[0].id, 1);
    EXPECT_EQ (items[0].text, "MIDI Learn");
    EXPECT_TRUE (items[0].enabled);
    EXPECT_EQ (items[0].ticked, c.learnTicked);

    EXPECT_EQ (items[1].id, 2);
    EXPECT_EQ (items[1].text, "Clear Mapping");
    EXPECT_EQ (items[1].enabled, c.clearEnabled);
    EXPECT_FALSE (items[1].ticked);

    if (c.mappedTo != nullptr)
    {
        EXPECT_EQ (items[2].id, 3);
        EXPECT_EQ (items[2].text, c.mappedTo);
        EXPECT_FALSE (items[2].enabled);
        EXPECT_FALSE (items[2].ticked);
    }
}

// The states cover both halves of the menu: the tick follows arming of this knob's own id, while
// the clear item and the third line follow a mapping for that id. Arming or mapping another id
// must leave the menu as if nothing had happened.
INSTANTIATE_TEST_SUITE_P (
    States, RotaryKnobLearnMenu,
    ::testing::Values (
        MenuCase { "Unmapped", [] (LearnKnob&) {}, false, false, nullptr },
        MenuCase { "ArmedHere", [] (LearnKnob& f) { f.mappings.armLearn ("osc_1_level"); }, true, false, nullptr },
        MenuCase { "ArmedElsewhere", [] (LearnKnob& f) { f.mappings.armLearn ("osc_1_pitch"); }, false, false, nullptr },
        MenuCase { "MappedToController", [] (LearnKnob& f) { f.learn ("osc_1_level", juce::MidiMessage::controllerEvent (1, 74, 64)); },
                   false, true, "Mapped to: CC#74" },
        MenuCase { "MappedToNote", [] (LearnKnob& f) { f.learn ("osc_1_level", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)); },
                   false, true, "Mapped to: Note 60" },
        MenuCase { "OtherIdMapped", [] (LearnKnob& f) { f.learn ("osc_1_pitch", juce::MidiMessage::controllerEvent (1, 20, 64)); },
                   false, false, nullptr }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (RotaryKnobLearn, ChoosingLearnTwiceArmsThenDisarmsAndStopsThePulse)
{
    LearnKnob f;
    f.knob.handleMidiLearnMenuResult (RotaryKnob::learnItemId);
    EXPECT_EQ (f.mappings.getArmedParamId(), "osc_1_level");
    EXPECT_TRUE (f.knob.isLearnPulseOn());
    EXPECT_TRUE (f.knob.isLearnTimerRunning());
    EXPECT_FLOAT_EQ (f.knob.getLearnPulsePhase(), 0.0f);

    // Each tick adds a twentieth of a cycle, so five give 0.25. The fifteen that follow complete
    // the cycle and the phase wraps to about zero, with a small tolerance for accumulated float
    // error.
    for (int i = 0; i < 5; ++i)
        LearnKnob::tick (f.knob);
    EXPECT_NEAR (f.knob.getLearnPulsePhase(), 0.25f, 1e-5f);
    for (int i = 0; i < 15; ++i)
        LearnKnob::tick (f.knob);
    EXPECT_LT (f.knob.getLearnPulsePhase(), 0.01f) << "one cycle in 20 ticks of 50 ms";

    f.knob.handleMidiLearnMenuResult (RotaryKnob::learnItemId);
    EXPECT_TRUE (f.mappings.getArmedParamId().isEmpty());
    EXPECT_FALSE (f.knob.isLearnPulseOn());
    EXPECT_FALSE (f.knob.isLearnTimerRunning());
}

TEST (RotaryKnobLearn, ThePulseStopsWhenTheAudioThreadLearnedAndClearRemovesTheMapping)
{
    LearnKnob f;
    f.knob.handleMidiLearnMenuResult (RotaryKnob::learnItemId);
    f.midiArrives (juce::MidiMessage::controllerEvent (1, 74, 100));
    // The mapping is made without telling the knob. It finds out at its next tick, when its id is
    // no longer armed, and then stops both pulse and timer.
    LearnKnob::tick (f.knob);
    EXPECT_FALSE (f.knob.isLearnPulseOn());
    EXPECT_FALSE (f.knob.isLearnTimerRunning());
    ASSERT_EQ (f.mappings.listMappings().size(), 1u);
    EXPECT_EQ (f.mappings.listMappings()[0].cc, 74);

    // Dismissing the menu, or choosing its information line, changes nothing.
    for (int ignored : { 0, RotaryKnob::mappedToItemId })
    {
        f.knob.handleMidiLearnMenuResult (ignored);
        EXPECT_EQ (f.mappings.listMappings().size(), 1u);
        EXPECT_TRUE (f.mappings.getArmedParamId().isEmpty());
    }

    f.knob.handleMidiLearnMenuResult (RotaryKnob::clearItemId);
    EXPECT_TRUE (f.mappings.listMappings().empty());
    EXPECT_FALSE (f.knob.isLearnPulseOn());
}

TEST (RotaryKnobLearn, ArmingAnotherKnobStopsThisOnesPulseAtItsNextTick)
{
    LearnKnob f;
    RotaryKnob other ("Pitch", -24.0f, 24.0f, 0.0f);
    other.setMidiLearnTarget (&f.mappings, "osc_1_pitch");

    f.knob.handleMidiLearnMenuResult (RotaryKnob::learnItemId);
    // The manager holds one armed id, so arming the second knob replaces the first. The first knob
    // still pulses until its own tick compares ids.
    other.handleMidiLearnMenuResult (RotaryKnob::learnItemId);
    EXPECT_EQ (f.mappings.getArmedParamId(), "osc_1_pitch");
    EXPECT_TRUE (f.knob.isLearnPulseOn()) << "until its own timer looks";

    LearnKnob::tick (f.knob);
    LearnKnob::tick (other);
    EXPECT_FALSE (f.knob.isLearnPulseOn());
    EXPECT_FALSE (f.knob.isLearnTimerRunning());
    EXPECT_TRUE (other.isLearnPulseOn());
}

TEST (RotaryKnobLearn, ThePulseOutlinesTheDialWithABreathingAccent)
{
    LearnKnob f;
    NeomorphicLookAndFeel lf;
    f.knob.setLookAndFeel (&lf);
    f.knob.setSize (72, 88);
    const juce::Colour background (0xffeceff3);
    // Painted before arming, this image is the reference for both later ones.
    const auto still = test::paintOffscreen (f.knob, background);

    f.knob.handleMidiLearnMenuResult (RotaryKnob::learnItemId);
    for (int i = 0; i < 5; ++i)
        LearnKnob::tick (f.knob);   // phase 0.25: alpha sin(pi/2) * 0.4 + 0.4 = 0.8
    const auto bright = test::paintOffscreen (f.knob, background);
    for (int i = 0; i < 10; ++i)
        LearnKnob::tick (f.knob);   // phase 0.75: alpha 0
    const auto faded = test::paintOffscreen (f.knob, background);
    // The look-and-feel is declared after the fixture and so is destroyed first; the knob must let
    // go of it before then.
    f.knob.setLookAndFeel (nullptr);

    // The expected rim colour is the accent laid over the unarmed pixel at alpha 0xcc, which is
    // 204 / 255 = 0.8, the peak of the pulse.
    const auto outlined = [&] (int x, int y) { return still.getPixelAt (x, y).overlaidWith (juce::Colour (0xcc4a82ff)); };
    // The rim (2, 2, 68, 54): its left edge at x 2, its bottom edge at y 56.
    EXPECT_TRUE (colourNear (bright.getPixelAt (2, 30), outlined (2, 30), 2));
    EXPECT_TRUE (colourNear (bright.getPixelAt (36, 56), outlined (36, 56), 2));
    // The middle of the dial must match the unarmed image exactly, so the pulse draws an outline
    // and no fill. At phase 0.75 the rim has to match it too.
    EXPECT_EQ (bright.getPixelAt (36, 30), still.getPixelAt (36, 30));
    EXPECT_EQ (faded.getPixelAt (2, 30), still.getPixelAt (2, 30));
}

TEST (RotaryKnobRightClick, APopupClickCallsTheHandlerInsteadOfTurningTheDial)
{
    RotaryKnob::RightClickSlider slider;
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setRange (0.0, 1.0);
    slider.setValue (0.5);
    slider.setSize (60, 60);
    int rightClicks = 0;
    slider.onRightClick = [&] { ++rightClicks; };
    int dragStarts = 0;
    slider.onDragStart = [&] { ++dragStarts; };

    slider.mouseDown (mouseEventAt (slider, { 30.0f, 30.0f }, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (rightClicks, 1);
    EXPECT_EQ (dragStarts, 0);

    // The same press without the right button must reach the normal slider handling: a drag starts
    // and the right-click count stays at one.
    slider.mouseDown (mouseEventAt (slider, { 30.0f, 30.0f }));
    EXPECT_EQ (rightClicks, 1);
    EXPECT_EQ (dragStarts, 1);
    slider.mouseUp (mouseEventAt (slider, { 30.0f, 30.0f }, {}));

    // A knob without a learn target opens nothing.
    RotaryKnob knob ("Gain", 0.0f, 2.0f, 1.0f);
    knob.getSlider().mouseDown (mouseEventAt (knob.getSlider(), { 10.0f, 10.0f }, juce::ModifierKeys::rightButtonModifier));
    EXPECT_FALSE (knob.buildMidiLearnMenu().containsAnyActiveItems());
    EXPECT_FALSE (knob.isLearnPulseOn());
}
} // namespace
} // namespace lumivarex
