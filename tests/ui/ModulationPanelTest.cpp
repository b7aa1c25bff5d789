/*
 * Drives the modulation panel through its own controls and mouse handlers and checks what reaches
 * the settings record it edits. The record belongs to the fixture and the panel works on it
 * through a pointer, so tests can change points directly and the panel sees them at once. Changes
 * made through the panel come back as two callbacks, logged in order, which lets tests tell a real
 * edit from mere display or selection. Positions are computed from the curve area, where x runs
 * right and y runs up in percent. The last tests cover curve values, the playhead and the painted
 * result.
 */
#include "ui/ModulationPanel.h"

#include "library/KnobModTree.h"
#include "ui/NeomorphicLookAndFeel.h"

#include "support/ComponentTestSupport.h"
#include "support/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace lumivarex
{
namespace
{
using test::colourNear;
using test::mouseEventAt;

// A switched-on panel as a node box shows it: 220 x 280, curve area (6, 32, 208, 84).
struct Panel
{
    // Declared before the panel so that it is destroyed after it, because the panel keeps a
    // pointer to it. That pointer and the callbacks' captured address also mean the fixture must
    // not be copied or moved.
    KnobModSettings settings;
    std::unique_ptr<ModulationPanel> panel;
    std::vector<char> calls;   // 's' settings changed, 'l' layout changed

    explicit Panel (bool enabled = true, int width = 220, int height = 280, std::function<void (KnobModSettings&)> prepare = {})
    {
        // The settings are completed before the panel is built, so that its controls start from
        // them. The callbacks are attached only afterwards, so nothing reported during
        // construction would be logged.
        settings.enabled = enabled;
        if (prepare)
            prepare (settings);
        panel = std::make_unique<ModulationPanel> (&settings, "Cutoff");
        panel->onSettingsChanged = [this] { calls.push_back ('s'); };
        panel->onLayoutChanged = [this] { calls.push_back ('l'); };
        panel->setSize (width, height);
    }

    // A point of the curve (percent) as a mouse position. The area's right and bottom edges lie
    // just outside it, so a press on a point there lands half a pixel inside.
    juce::Point<float> at (float x, float y) const
    {
        // In the 220 x 280 panel, x 100 maps to pixel 214, the first one past the area, and is
        // held to 213.5. Likewise y 0 maps to 116 and is held to 115.5.
        const auto area = panel->getCurveArea().toFloat();
        const auto p = panel->pointToPixel (x, y);
        return { std::min (p.x, area.getRight() - 0.5f), std::min (p.y, area.getBottom() - 0.5f) };
    }

    void press (juce::Point<float> p) { panel->mouseDown (mouseEventAt (*panel, p)); }
    // Presses and moves but does not release, so the point stays held and a test can go on
    // dragging it. Call release before starting another gesture.
    void drag (juce::Point<float> from, juce::Point<float> to)
    {
        panel->mouseDown (mouseEventAt (*panel, from));
        panel->mouseDrag (mouseEventAt (*panel, to, juce::ModifierKeys::leftButtonModifier, from, true));
    }
    void release (juce::Point<float> p) { panel->mouseUp (mouseEventAt (*panel, p, {})); }

    // Writes the record directly, so no change is logged and the counts in the tests cover only
    // what the panel did. There is no bounds check: the list must fit the record's point array.
    void setPoints (std::initializer_list<KnobModPoint> points)
    {
        int i = 0;
        for (const auto& p : points)
            settings.points[i++] = p;
        settings.pointCount = i;
    }
    std::vector<std::pair<float, float>> points() const
    {
        std::vector<std::pair<float, float>> out;
        for (int i = 0; i < settings.pointCount; ++i)
            out.emplace_back (settings.points[i].x, settings.points[i].y);
        return out;
    }
    int changes() const { return (int) std::count (calls.begin(), calls.end(), 's'); }
};

using Points = std::vector<std::pair<float, float>>;

TEST (ModulationPanel, ShowsTheSettingsItWasGiven)
{
    Panel f (true, 220, 280, [] (KnobModSettings& s)
    {
        s.type = KnobModSettings::typeEnvelope;
        s.repeat = false;
        s.activateOnNote = true;
        s.globalMode = true;
        s.bpm = 90.0f;
        s.weight = 0.5f;
        s.intervalMs = 666.0f;
    });
    auto& p = *f.panel;
    EXPECT_TRUE (p.getEnableSwitch().getToggleState());
    EXPECT_FALSE (p.getRepeatSwitch().getToggleState());
    EXPECT_TRUE (p.getActivateSwitch().getToggleState());
    EXPECT_TRUE (p.getGlobalSwitch().getToggleState());
    // The chooser's item ids are 1 for the envelope and 2 for the LFO.
    EXPECT_EQ (p.getTypeChooser().getSelectedId(), 1);
    EXPECT_EQ (p.getTypeChooser().getText(), "Envelope");
    EXPECT_EQ (p.getBpmKnob().getValueText(), "90");
    EXPECT_EQ (p.getWeightKnob().getValueText(), "0.50");
    EXPECT_EQ (p.getIntervalKnob().getValueText(), "666");
    EXPECT_TRUE (f.calls.empty()) << "showing reports nothing";
    EXPECT_TRUE (p.isTimerRunning());
    // 33 ms between ticks is about 30 playhead updates a second.
    EXPECT_EQ (p.getTimerInterval(), 33);

    for (auto* child : p.getChildren())
        EXPECT_FALSE (child->getWantsKeyboardFocus()) << child->getName();

    Panel lfo;
    EXPECT_EQ (lfo.panel->getTypeChooser().getText(), "LFO");
}

TEST (ModulationPanel, LaysOutTheCurveButtonsSwitchesAndKnobs)
{
    Panel f;
    auto& p = *f.panel;
    EXPECT_EQ (p.getCurveArea(), juce::Rectangle<int> (6, 32, 208, 84));
    // The three buttons fill the curve's width exactly: 3 x 68 plus two gaps of 2 is 208. The
    // three knobs share the same 208 without gaps, and 208 / 3 is cut to 69, which puts them at x
    // 6, 75 and 144.
    EXPECT_EQ (p.getAddButton().getBounds(), juce::Rectangle<int> (6, 120, 68, 22));
    EXPECT_EQ (p.getDeleteButton().getBounds(), juce::Rectangle<int> (76, 120, 68, 22));
    EXPECT_EQ (p.getResetButton().getBounds(), juce::Rectangle<int> (146, 120, 68, 22));
    EXPECT_EQ (p.getRepeatSwitch().getBounds(), juce::Rectangle<int> (6, 146, 208, 22));
    EXPECT_EQ (p.getActivateSwitch().getBounds(), juce::Rectangle<int> (6, 172, 50, 22));
    EXPECT_EQ (p.getGlobalSwitch().getBounds(), juce::Rectangle<int> (6, 196, 50, 22));
    EXPECT_EQ (p.getBpmKnob().getBounds(), juce::Rectangle<int> (6, 220, 69, 88));
    EXPECT_EQ (p.getWeightKnob().getBounds(), juce::Rectangle<int> (75, 220, 69, 88));
    EXPECT_EQ (p.getIntervalKnob().getBounds(), juce::Rectangle<int> (144, 220, 69, 88));
    EXPECT_EQ (p.getEnableSwitch().getBounds(), juce::Rectangle<int> (6, 6, 44, 22));
    EXPECT_EQ (p.getTypeChooser().getBounds(), juce::Rectangle<int> (136, 6, 78, 22));

    Panel low (true, 220, 200);
    EXPECT_EQ (low.panel->getCurveArea().getHeight(), 40) << "never lower than 40";
    Panel off (false);
    EXPECT_TRUE (off.panel->getCurveArea().isEmpty());
}

TEST (ModulationPanel, SwitchingOnReportsTheSettingsThenTheLayout)
{
    Panel f (false);
    test::clickButton (f.panel->getEnableSwitch());
    EXPECT_TRUE (f.settings.enabled);
    // The order matters as well as the content: whoever lays out again on the second call has
    // already been told of the new settings.
    EXPECT_EQ (f.calls, (std::vector<char> { 's', 'l' }));
    EXPECT_EQ (f.panel->getCurveArea(), juce::Rectangle<int> (6, 32, 208, 84));

    test::clickButton (f.panel->getEnableSwitch());
    EXPECT_FALSE (f.settings.enabled);
    EXPECT_TRUE (f.panel->getCurveArea().isEmpty());
}

TEST (ModulationPanel, SwitchesAndTypeReachTheSettings)
{
    Panel f;
    test::clickButton (f.panel->getRepeatSwitch());
    EXPECT_FALSE (f.settings.repeat);
    test::clickButton (f.panel->getActivateSwitch());
    EXPECT_TRUE (f.settings.activateOnNote);
    test::clickButton (f.panel->getGlobalSwitch());
    EXPECT_TRUE (f.settings.globalMode);
    // The panel starts as an LFO, so the envelope is chosen first. A JUCE combo box notifies only
    // when its selection really changes, and choosing id 2 here would leave the log one entry
    // short.
    f.panel->getTypeChooser().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (f.settings.type, KnobModSettings::typeEnvelope);
    f.panel->getTypeChooser().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (f.settings.type, KnobModSettings::typeLfo);
    EXPECT_EQ (f.calls, (std::vector<char> { 's', 's', 's', 's', 's' }));
}

// The two values are tied by bpm x interval = 60000, the milliseconds in a minute: 240 bpm gives
// 250 ms, and 10 ms gives 6000 bpm.
TEST (ModulationPanel, BpmAndIntervalStayLinkedAsBeatsAndMillisecondsPerBeat)
{
    Panel f;
    f.panel->getBpmKnob().getSlider().setValue (240.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.settings.bpm, 240.0f);
    EXPECT_FLOAT_EQ (f.settings.intervalMs, 250.0f);
    EXPECT_DOUBLE_EQ (f.panel->getIntervalKnob().getSlider().getValue(), 250.0);
    EXPECT_EQ (f.panel->getIntervalKnob().getValueText(), "250");

    f.panel->getIntervalKnob().getSlider().setValue (10.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.settings.intervalMs, 10.0f);
    EXPECT_FLOAT_EQ (f.settings.bpm, 6000.0f);
    EXPECT_EQ (f.panel->getBpmKnob().getValueText(), "300") << "the knob is held to its range";

    // Moves an unrelated knob while the bpm knob shows 300 and the record holds 6000. The record
    // must keep 6000, so the clamped knob value must not be written back with other edits.
    f.panel->getWeightKnob().getSlider().setValue (0.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (f.settings.weight, 0.25f);
    EXPECT_FLOAT_EQ (f.settings.bpm, 6000.0f);
    EXPECT_EQ (f.changes(), 3) << "setting the linked knob reports no second change";
}

TEST (ModulationPanel, ResetLeavesTheTwoEndPoints)
{
    Panel f;
    f.setPoints ({ { 0, 10 }, { 20, 80 }, { 60, 30 }, { 100, 90 } });
    test::clickButton (f.panel->getResetButton());
    // The heights are reset too: the old ends at 10 and 90 both come back as 0.
    EXPECT_EQ (f.points(), (Points { { 0.0f, 0.0f }, { 100.0f, 0.0f } }));
    EXPECT_EQ (f.changes(), 1);
}

TEST (ModulationPanel, AddModeInsertsOnePointInXOrderThenSelects)
{
    Panel f;
    test::clickButton (f.panel->getAddButton());
    EXPECT_TRUE (f.panel->isAddModeArmed());
    EXPECT_TRUE (f.calls.empty()) << "arming reports nothing";

    // 50 % across and 75 % up: pixel (6 + 104, 32 + 84 - 63).
    f.press ({ 110.0f, 53.0f });
    EXPECT_EQ (f.points(), (Points { { 0.0f, 0.0f }, { 50.0f, 75.0f }, { 100.0f, 0.0f } }));
    EXPECT_FALSE (f.panel->isAddModeArmed());
    EXPECT_EQ (f.changes(), 1);
    // Ends the gesture of the first press, so that the point found as dragged below comes from the
    // second press alone.
    f.release ({ 110.0f, 53.0f });

    // The record as the plug-in state stores it.
    const auto stored = writeKnobMod (f.settings, 0);
    EXPECT_EQ ((int) stored.getProperty ("pointCount"), 3);
    EXPECT_FLOAT_EQ ((float) stored.getProperty ("px1"), 50.0f);
    EXPECT_FLOAT_EQ ((float) stored.getProperty ("py1"), 75.0f);

    f.press ({ 110.0f, 53.0f });
    EXPECT_EQ (f.settings.pointCount, 3) << "without pressing + again a click only selects";
    EXPECT_EQ (f.panel->getDraggedPoint(), 1);
    EXPECT_EQ (f.changes(), 1);
}

TEST (ModulationPanel, SixteenPointsTakeNoMore)
{
    Panel f;
    // Sixteen points spread evenly from 0 to 100 with both ends included make 15 steps, hence the
    // division by 15.
    for (int i = 0; i < 16; ++i)
        f.settings.points[i] = { (float) i * 100.0f / 15.0f, 20.0f };
    f.settings.pointCount = 16;
    const auto before = f.points();

    test::clickButton (f.panel->getAddButton());
    f.press (f.at (50.0f, 90.0f));
    EXPECT_EQ (f.points(), before);
    EXPECT_FALSE (f.panel->isAddModeArmed());
    EXPECT_EQ (f.changes(), 1) << "the press still reports a change";
}

// One press in delete mode and the list it should leave. For an end point the list stays as it
// was, yet the press still uses up the mode and reports one change.
struct DeleteCase
{
    const char* name;
    int target;          // point pressed
    Points after;
};

class ModulationPanelDelete : public ::testing::TestWithParam<DeleteCase> {};

TEST_P (ModulationPanelDelete, RemovesOnlyInnerPointsAndEnds)
{
    const auto& c = GetParam();
    Panel f;
    f.setPoints ({ { 0, 10 }, { 30, 60 }, { 70, 40 }, { 100, 90 } });
    test::clickButton (f.panel->getDeleteButton());
    ASSERT_TRUE (f.panel->isDeleteModeArmed());

    // This refers to a slot of the live array, not to a copy. After an inner point is deleted the
    // next one moves into the slot, so the position has to be read before the press is handled.
    const auto& p = f.settings.points[c.target];
    f.press (f.at (p.x, p.y));
    EXPECT_EQ (f.points(), c.after);
    EXPECT_FALSE (f.panel->isDeleteModeArmed());
    EXPECT_EQ (f.changes(), 1);
}

INSTANTIATE_TEST_SUITE_P (
    Points, ModulationPanelDelete,
    ::testing::Values (DeleteCase { "First", 0, { { 0, 10 }, { 30, 60 }, { 70, 40 }, { 100, 90 } } },
                       DeleteCase { "Inner", 1, { { 0, 10 }, { 70, 40 }, { 100, 90 } } },
                       DeleteCase { "Last", 3, { { 0, 10 }, { 30, 60 }, { 70, 40 }, { 100, 90 } } }),
    [] (const auto& p) { return std::string (p.param.name); });

// Each of the two buttons toggles its own mode, and arming delete disarms add, so a press on the
// curve has one meaning at most.
TEST (ModulationPanel, AddAndDeleteModesExcludeEachOther)
{
    Panel f;
    test::clickButton (f.panel->getAddButton());
    test::clickButton (f.panel->getDeleteButton());
    EXPECT_FALSE (f.panel->isAddModeArmed());
    EXPECT_TRUE (f.panel->isDeleteModeArmed());
    test::clickButton (f.panel->getDeleteButton());
    EXPECT_FALSE (f.panel->isDeleteModeArmed());
    test::clickButton (f.panel->getAddButton());
    test::clickButton (f.panel->getAddButton());
    EXPECT_FALSE (f.panel->isAddModeArmed());

    // Presses outside the curve area leave an armed mode alone.
    test::clickButton (f.panel->getAddButton());
    // The area covers rows 32 to 115, so y 31 is just above it and y 116 is the first row below
    // it.
    f.press ({ 110.0f, 31.0f });
    f.press ({ 110.0f, 116.0f });
    EXPECT_TRUE (f.panel->isAddModeArmed());
    EXPECT_EQ (f.settings.pointCount, 2);
    EXPECT_TRUE (f.calls.empty());
}

TEST (ModulationPanel, PressesWhileSwitchedOffAreIgnored)
{
    // A switched-off panel has an empty curve area, so a press that would hit the middle of the
    // curve otherwise has nothing to land on. The add button can still be armed, and the press
    // does not use that up.
    Panel f (false);
    test::clickButton (f.panel->getAddButton());
    f.press ({ 110.0f, 53.0f });
    EXPECT_EQ (f.settings.pointCount, 2);
    EXPECT_TRUE (f.panel->isAddModeArmed());
    EXPECT_EQ (f.panel->getDraggedPoint(), -1);
}

TEST (ModulationPanel, FindsTheNearestPointWithinTwentyPixels)
{
    Panel f;
    f.setPoints ({ { 0, 0 }, { 50, 50 }, { 55, 50 }, { 100, 0 } });
    const auto p1 = f.at (50, 50);
    const auto p2 = f.at (55, 50);   // 10.4 px to the right of point 1
    // Points 1 and 2 are closer together than the search radius, so both are candidates and the
    // distance decides. One pixel right of point 2 is 1 px from it but 11.4 px from point 1.
    EXPECT_EQ (f.panel->findPointAt (p1), 1);
    EXPECT_EQ (f.panel->findPointAt (p2 + juce::Point<float> (1.0f, 0.0f)), 2);
    EXPECT_EQ (f.panel->findPointAt ((p1 + p2) * 0.5f), 1) << "a tie goes to the lower index";
    EXPECT_EQ (f.panel->findPointAt (p1 + juce::Point<float> (0.0f, 19.9f)), 1);
    // Exactly 20 px away is already too far, while 19.9 px above was still a hit, so the limit
    // itself is excluded.
    EXPECT_EQ (f.panel->findPointAt (f.at (0, 0) + juce::Point<float> (0.0f, -20.0f)), -1);
}

TEST (ModulationPanel, DraggingMovesPointsTheEndsOnlyUpAndDown)
{
    Panel f;
    f.setPoints ({ { 0, 10 }, { 30, 60 }, { 70, 40 }, { 100, 90 } });

    // The pointer moves in both directions but only the height follows: x stays 100 although the
    // pointer went to 80.
    f.drag (f.at (100, 90), f.at (80, 25));
    EXPECT_FLOAT_EQ (f.settings.points[3].x, 100.0f);
    EXPECT_NEAR (f.settings.points[3].y, 25.0f, 1e-3f);
    f.release (f.at (80, 25));
    EXPECT_EQ (f.panel->getDraggedPoint(), -1);

    f.drag (f.at (0, 10), f.at (20, 70));
    EXPECT_FLOAT_EQ (f.settings.points[0].x, 0.0f);
    EXPECT_NEAR (f.settings.points[0].y, 70.0f, 1e-3f);
    // Released at a default position far from the drag, since only the end of the gesture matters
    // here and not where it happens.
    f.release ({});

    // An inner point may pass its right neighbour; it keeps its place in the list.
    f.drag (f.at (30, 60), f.at (85, 50));
    EXPECT_NEAR (f.settings.points[1].x, 85.0f, 1e-3f);
    EXPECT_NEAR (f.settings.points[1].y, 50.0f, 1e-3f);
    EXPECT_FLOAT_EQ (f.settings.points[2].x, 70.0f);
    EXPECT_EQ (f.changes(), 3);

    // Outside the curve area the point stays where it was.
    f.panel->mouseDrag (mouseEventAt (*f.panel, { 110.0f, 140.0f }, juce::ModifierKeys::leftButtonModifier, std::nullopt, true));
    EXPECT_NEAR (f.settings.points[1].x, 85.0f, 1e-3f);
    EXPECT_EQ (f.changes(), 3);
    f.release ({});

    // The press lands 30 px below the curve's lower edge and picks no point, so the drag that then
    // enters the area moves nothing.
    f.drag (f.at (50, 0) + juce::Point<float> (0.0f, 30.0f), f.at (50, 50));   // nothing under the press
    EXPECT_EQ (f.changes(), 3);
}

TEST (ModulationPanel, ThePointReadoutShowsBipolarValuesAroundZero)
{
    Panel f;
    f.setPoints ({ { 0, 0 }, { 37.26f, 100 } });
    EXPECT_EQ (f.panel->pointReadout (0), "x:0.0% y:0.0%");
    EXPECT_EQ (f.panel->pointReadout (1), "x:37.3% y:100.0%");
    // Bipolar display subtracts 50 from the height, so 0 reads -50 and 100 reads 50. The
    // horizontal value is unaffected, and so are the stored points.
    f.panel->bipolar = true;
    EXPECT_EQ (f.panel->pointReadout (0), "x:0.0% y:-50.0%");
    EXPECT_EQ (f.panel->pointReadout (1), "x:37.3% y:50.0%");
}

TEST (ModulationPanel, PlayheadValueFollowsTheCurve)
{
    KnobModSettings s;
    s.points[0] = { 10, 20 };
    s.points[1] = { 50, 60 };
    s.points[2] = { 50, 90 };
    s.points[3] = { 90, 30 };
    s.pointCount = 4;
    // Before the first and after the last point the curve holds their heights. Between points it
    // is linear: at 30, halfway from (10, 20) to (50, 60), it is 40. Two points share x 50 as a
    // vertical step: at 50 itself the earlier one counts, and beyond it the line starts from 90,
    // so 70 gives 60 and 89 gives 90 - 60 x 39 / 40 = 31.5.
    const struct { float p, v; } table[] = {
        { 0, 20 }, { 10, 20 }, { 30, 40 }, { 50, 60 }, { 70, 60 }, { 89, 31.5f }, { 95, 30 }, { 100, 30 },
    };
    for (const auto& row : table)
        EXPECT_FLOAT_EQ (ModulationPanel::curveValueAt (s, row.p), row.v) << row.p;
}

TEST (ModulationPanel, PlayheadTakesThePublishedPhaseOrRunsItsOwnClock)
{
    // Declared before the panels that are given its address, so it outlives them.
    std::atomic<float> phase { 0.37f };
    Panel published;
    published.panel->playheadSource = &phase;
    published.panel->timerCallback();
    EXPECT_FLOAT_EQ (published.panel->getPlayhead(), 0.37f);

    // An envelope runs once and stays at the end; 10 ms is the shortest cycle the clock uses.
    Panel envelope (true, 220, 280, [] (KnobModSettings& s) { s.type = KnobModSettings::typeEnvelope; s.intervalMs = 1.0f; });
    // 40 ms is four times the 10 ms cycle, so the envelope has certainly reached its end when the
    // tick reads the clock.
    test::pumpMessagesFor (40);
    envelope.panel->timerCallback();
    EXPECT_FLOAT_EQ (envelope.panel->getPlayhead(), 1.0f);

    Panel lfo (true, 220, 280, [] (KnobModSettings& s) { s.intervalMs = 1.0f; });
    float lowest = 1.0f, highest = 0.0f;
    // Thirty readings about 3 ms apart span several 10 ms cycles. The exact phases depend on
    // timing, so the test asks only that they vary and stay below 1, the value where an envelope
    // comes to rest.
    for (int i = 0; i < 30; ++i)
    {
        test::pumpMessagesFor (3);
        lfo.panel->timerCallback();
        lowest = std::min (lowest, lfo.panel->getPlayhead());
        highest = std::max (highest, lfo.panel->getPlayhead());
    }
    EXPECT_LT (highest, 1.0f);
    EXPECT_LT (lowest, highest) << "an LFO cycles";

    Panel off (false);
    off.panel->playheadSource = &phase;
    off.panel->timerCallback();
    // The source still holds 0.37, so a playhead of 0 shows that a switched-off panel does not
    // read it.
    EXPECT_FLOAT_EQ (off.panel->getPlayhead(), 0.0f);
}

TEST (ModulationPanel, PaintsTheCurveItsPointsAndThePlayhead)
{
    NeomorphicLookAndFeel lf;
    std::atomic<float> phase { 0.25f };
    Panel f;
    f.panel->setLookAndFeel (&lf);
    f.setPoints ({ { 0, 0 }, { 50, 100 }, { 100, 0 } });
    f.panel->playheadSource = &phase;
    // The playhead takes the phase on a timer tick, so one is run by hand after the source is set
    // and before the picture is taken.
    f.panel->timerCallback();
    const auto image = test::paintOffscreen (*f.panel, juce::Colour (0xffeceff3));
    // JUCE expects no component to be using a look-and-feel when it is destroyed, so the panel
    // lets go of it as soon as the picture is taken.
    f.panel->setLookAndFeel (nullptr);

    const juce::Colour accent (0xff4a82ff);
    // Point 1 at pixel (110, 32): a white dot ringed in the accent.
    EXPECT_TRUE (colourNear (image.getPixelAt (110, 33), juce::Colours::white, 3));
    // The line from point 1 down to point 2 (214, 116), three quarters along: (188, 95).
    EXPECT_TRUE (colourNear (image.getPixelAt (188, 95), accent, 12));
    // The playhead at a quarter cycle sits on the line at (58, 74): a filled accent dot.
    EXPECT_TRUE (colourNear (image.getPixelAt (58, 74), accent, 3));
    // The strip along the left edge.
    EXPECT_TRUE (colourNear (image.getPixelAt (3, 150), image.getPixelAt (3, 150).withAlpha (1.0f), 0));
    // The plain background has only 7 more blue than red, while the accent has 181 more, so a lead
    // above 60 means that the strip was really painted.
    EXPECT_GT (image.getPixelAt (3, 150).getBlue() - image.getPixelAt (3, 150).getRed(), 60);
}
} // namespace
} // namespace lumivarex
