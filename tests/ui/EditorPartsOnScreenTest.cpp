// The editor's parts in a real window on the test display, read back from the screen.

#include "engine/SynthProcessor.h"
#include "ui/IconButton.h"
#include "ui/ModulationPanel.h"
#include "ui/NeomorphicLookAndFeel.h"
#include "ui/OscilloscopeComponent.h"
#include "ui/RotaryKnob.h"

#include "support/ComponentTestSupport.h"
#include "support/PluginTestSupport.h"
#include "support/ScreenSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumivarex
{
namespace
{
using test::brightness;
using test::colourNear;

const juce::Colour surface (0xffeceff3);
const juce::Colour accent (0xff4a82ff);

const char* const plusIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#3a4454" stroke-width="2.5" stroke-linecap="round"><path d="M12 5v14M5 12h14"/></svg>)";
const char* const crossIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#ffffff" stroke-width="2.8" stroke-linecap="round" stroke-linejoin="round"><path d="M18 6L6 18M6 6l12 12"/></svg>)";
const char* const diskIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#4a82ff" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M5 3h11l3 3v13a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z"/><path d="M7 21v-7h10v7M7 3v5h8"/></svg>)";

// The parts side by side as the editor draws them: knobs at their minimum, middle and maximum and
// one bound to the master volume, icon buttons in their styles, an oscilloscope showing a sine and
// a switched-on modulation panel.
struct Gallery : juce::Component
{
    // Members are destroyed in reverse order, so the look and feel, the processor, the tap, the
    // modulation settings and the phase are declared ahead of the parts that hold pointers to
    // them.
    NeomorphicLookAndFeel lf;
    std::unique_ptr<SynthProcessor> processor;
    RotaryKnob minKnob { "Min", 0.0f, 1.0f, 0.0f }, midKnob { "Mid", 0.0f, 1.0f, 0.5f }, maxKnob { "Max", 0.0f, 1.0f, 1.0f };
    RotaryKnob volumeKnob { "Master Vol", 0.0f, 1.0f, 0.8f };
    IconButton normalButton { "New", plusIcon, false, false };
    IconButton primaryButton { "Save", diskIcon, true, false };
    IconButton dangerButton { "Delete node", crossIcon, false, true };
    IconButton inactiveButton { "Undo", plusIcon, false, false };
    IconButton textButton { "Load preset", "", false, false };
    std::unique_ptr<ScopeTapBuffer> tap = std::make_unique<ScopeTapBuffer>();
    OscilloscopeComponent scope;
    KnobModSettings modulation;
    std::atomic<float> phase { 0.3f };
    std::unique_ptr<ModulationPanel> panel;
    int clicks = 0;

    Gallery()
    {
        {
            test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
            processor = std::make_unique<SynthProcessor>();
        }
        setLookAndFeel (&lf);

        volumeKnob.attachToParameter (processor->parameters, "master_volume");
        // The same id as the attachment; the learn menu test expects it to be the one armed.
        volumeKnob.setMidiLearnTarget (&processor->engine().midiMappings, "master_volume");
        for (auto* knob : { &minKnob, &midKnob, &maxKnob, &volumeKnob })
            addAndMakeVisible (knob);

        inactiveButton.active = false;
        normalButton.onClick = [this] { ++clicks; };
        for (auto* button : { &normalButton, &primaryButton, &dangerButton, &inactiveButton, &textButton })
            addAndMakeVisible (button);

        // Three cycles in 4096 samples at a peak of 0.8. The first test works out the crest's row
        // and column from these numbers, so they change together.
        for (int i = 0; i < ScopeTapBuffer::numSamples; ++i)
            tap->push (0.8f * std::sin (juce::MathConstants<float>::twoPi * 3.0f * (float) i / 4096.0f));
        scope.setSource (tap.get());
        addAndMakeVisible (scope);

        modulation.enabled = true;
        modulation.points[0] = { 0.0f, 20.0f };
        // The first test looks for this point's dot at (35, 90).
        modulation.points[1] = { 35.0f, 90.0f };
        modulation.points[2] = { 70.0f, 40.0f };
        modulation.points[3] = { 100.0f, 10.0f };
        modulation.pointCount = 4;
        panel = std::make_unique<ModulationPanel> (&modulation, "Cutoff");
        panel->playheadSource = &phase;
        addAndMakeVisible (*panel);

        // Last, because it calls resized, which already uses `panel`.
        setSize (720, 420);
    }

    // `lf` is destroyed before the Component base, which must not be left pointing at it.
    ~Gallery() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override { g.fillAll (surface); }

    // Fixed places, some of which the tests repeat as numbers: the scope's 20 and 190 in the crest
    // check, and the 72 by 88 knob in the drag start (36, 29). Nothing may cover the corner at (5,
    // 5), where showsGallery expects bare background.
    void resized() override
    {
        minKnob.setBounds (20, 20, 72, 88);
        midKnob.setBounds (100, 20, 72, 88);
        maxKnob.setBounds (180, 20, 72, 88);
        volumeKnob.setBounds (260, 20, 72, 88);
        int x = 20;
        for (auto* button : { &normalButton, &primaryButton, &dangerButton, &inactiveButton, &textButton })
        {
            button->setBounds (x, 130, 30, 30);
            x += 40;
        }
        scope.setBounds (20, 190, 400, 100);
        panel->setBounds (460, 20, 220, 280);
    }

    // Where a knob's pointer sits: the dial fills the knob above its two labels.
    static juce::Point<int> pointerOf (const RotaryKnob& knob, float position)
    {
        // For a 72 by 88 knob the labels take 30, leaving a dial 58 high: the centre is (36, 27)
        // and r is 58 * 0.46 = 26.68.
        const float cx = (float) knob.getWidth() * 0.5f, cy = (float) (knob.getHeight() - 30) * 0.5f - 2.0f;
        const float r = (float) std::min (knob.getWidth(), knob.getHeight() - 30) * 0.46f;
        // Clockwise from the top: position 0 is 216 degrees, 0.5 a full turn and so straight up, 1
        // is 504, the same as 144.
        const float a = juce::MathConstants<float>::pi * (1.2f + 1.6f * position);
        // Halfway along the radius. The maximum knob at (180, 20) gives (36 + 7.8, 27 + 10.8), cut
        // to (43, 37), so (223, 57).
        return knob.getPosition() + juce::Point<int> ((int) (cx + 0.5f * r * std::sin (a)), (int) (cy - 0.5f * r * std::cos (a)));
    }
};

// Serves both as the wait condition for a capture and as the check afterwards, since the wait may
// end without success. One pixel is the gallery's own background, the other a child's drawing, so
// a window showing only one of them fails.
bool showsGallery (const juce::Image& shot, const Gallery& g)
{
    const auto p = Gallery::pointerOf (g.maxKnob, 1.0f);
    return colourNear (shot.getPixelAt (p.x, p.y), accent, 6) && colourNear (shot.getPixelAt (5, 5), surface, 2);
}

TEST (EditorPartsOnScreen, AWindowShowsTheKnobsButtonsScopeAndPanel)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    Gallery gallery;
    test::ScreenWindow window (gallery, { 40, 40 });
    const auto shot = window.captureWhen ([&] (const juce::Image& s) { return showsGallery (s, gallery); });
    // Saved ahead of the assertion, so a failed run has a picture to look at.
    test::saveScreenshot (shot, "editor-parts");
    ASSERT_TRUE (showsGallery (shot, gallery)) << "the window never showed on screen";

    // The positions match the values given to the constructors, each on a 0 to 1 range. The volume
    // knob follows the processor's parameter, so it has no fixed position to check.
    for (auto [knob, position] : { std::pair { &gallery.minKnob, 0.0f }, { &gallery.midKnob, 0.5f }, { &gallery.maxKnob, 1.0f } })
    {
        const auto p = Gallery::pointerOf (*knob, position);
        EXPECT_TRUE (colourNear (shot.getPixelAt (p.x, p.y), accent, 6)) << knob->getNameText();
    }

    // Icon buttons: the primary face tinted, the danger face red, the inactive icon faded.
    const auto face = [&] (const IconButton& b, int x, int y) { return shot.getPixelAt (b.getX() + x, b.getY() + y); };
    // (6, 15) lies left of the 8 to 21 square scanned below for the icon, so this reads the face
    // alone.
    EXPECT_TRUE (colourNear (face (gallery.normalButton, 6, 15), surface, 1));
    // Alpha 0x14 is 20 of 255, about 8 % accent: red falls from 236 to about 223, well beyond the
    // tolerance of 1.
    EXPECT_TRUE (colourNear (face (gallery.primaryButton, 6, 15), surface.overlaidWith (juce::Colour (0x144a82ff)), 1));
    EXPECT_GT (face (gallery.dangerButton, 6, 15).getRed(), 220);
    EXPECT_LT (face (gallery.dangerButton, 6, 15).getGreen(), 120);
    const auto darkestIcon = [&] (const IconButton& b)
    {
        float darkest = 255.0f;
        for (int y = 8; y < 22; ++y)
            for (int x = 8; x < 22; ++x)
                darkest = std::min (darkest, brightness (face (b, x, y)));
        return darkest;
    };
    EXPECT_LT (darkestIcon (gallery.normalButton), 120.0f);
    // Both buttons show the same icon, so the gap between 120 and 150 comes from `active`.
    EXPECT_GT (darkestIcon (gallery.inactiveButton), 150.0f);

    // The scope's trace: three cycles over 392 columns, the first crest near column 32.
    const auto crestRow = 190 + 4 + 46 - (int) std::lround (0.45 * 92 * 0.8);
    // 0.45 * 92 * 0.8 is 33.12, so the crest row is 190 + 4 + 46 - 33 = 207 and rows 205 to 209
    // are tried. The first crest comes a quarter of a cycle in, at 392 / 12 = 32.7 columns. Blue
    // minus red tells the trace from the background: the accent has 181, the surface 7.
    bool crest = false;
    for (int y = crestRow - 2; y <= crestRow + 2; ++y)
        crest = crest || (shot.getPixelAt (20 + 4 + 32, y).getBlue() - shot.getPixelAt (20 + 4 + 32, y).getRed() > 60);
    EXPECT_TRUE (crest);

    // The modulation panel's second point: a white dot at 35 % across, 90 % up its curve area.
    const auto point = gallery.panel->getPosition() + gallery.panel->pointToPixel (35.0f, 90.0f).toInt();
    EXPECT_TRUE (colourNear (shot.getPixelAt (point.x, point.y), juce::Colours::white, 4));
}

TEST (EditorPartsOnScreen, TheMouseHoversClicksAndDragsAsAPersonWould)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    Gallery gallery;
    test::ScreenWindow window (gallery, { 40, 40 });
    // Real mouse input goes to whatever is on the screen there, so the test stops unless the
    // gallery is showing.
    ASSERT_TRUE (showsGallery (window.captureWhen ([&] (const juce::Image& s) { return showsGallery (s, gallery); }), gallery));

    // A click on the icon button.
    const auto button = window.toScreen (gallery.normalButton.getBounds().getCentre());
    // Input arrives as messages, so each step is waited for before the next: hover, then press,
    // then the click counted after the release.
    test::moveMouseTo (button);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return gallery.normalButton.isHovered(); }, 5000));
    test::pressMouseButton (1);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return gallery.normalButton.isPressed(); }, 5000));
    test::releaseMouseButton (1);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return gallery.clicks == 1; }, 5000));

    // The inactive one ignores it.
    test::moveMouseTo (window.toScreen (gallery.inactiveButton.getBounds().getCentre()));
    test::pressMouseButton (1);
    // Nothing happening cannot be waited for, so this gives the press a fixed 100 ms to arrive,
    // and the check comes while the button is still down.
    test::pumpMessagesFor (100);
    EXPECT_FALSE (gallery.inactiveButton.isPressed());
    test::releaseMouseButton (1);

    // Dragging the bound knob upward raises the master volume inside one gesture.
    auto* volume = gallery.processor->parameters.getParameter ("master_volume");
    const float before = volume->getValue();
    const auto dial = window.toScreen (gallery.volumeKnob.getBounds().getTopLeft() + juce::Point<int> (36, 29));
    test::moveMouseTo (dial);
    test::pumpMessagesFor (50);
    test::pressMouseButton (1);
    test::pumpMessagesFor (50);
    // Ten moves of 6 pixels, 60 in all, with pumping between them so that the knob gets a series
    // of drags and not one jump.
    for (int step = 1; step <= 10; ++step)
    {
        test::moveMouseTo (dial - juce::Point<int> (0, 6 * step));
        test::pumpMessagesFor (20);
    }
    test::releaseMouseButton (1);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return volume->getValue() > before + 0.05f; }, 5000));
    // getValue is normalised to 0 to 1; convertFrom0to1 gives the parameter's own range, which the
    // label is expected to show.
    EXPECT_EQ (gallery.volumeKnob.getValueText(), RotaryKnob::formatValue (volume->convertFrom0to1 (volume->getValue())));
}

TEST (EditorPartsOnScreen, ARightClickOnAKnobOpensItsLearnMenu)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    Gallery gallery;
    test::ScreenWindow window (gallery, { 40, 40 });
    ASSERT_TRUE (showsGallery (window.captureWhen ([&] (const juce::Image& s) { return showsGallery (s, gallery); }), gallery));
    auto& desktop = juce::Desktop::getInstance();
    // A menu is a desktop component of its own, so a count above this one means it opened, and a
    // return to it that it closed.
    const int windowsBefore = desktop.getNumComponents();
    const auto dial = window.toScreen (gallery.volumeKnob.getBounds().getTopLeft() + juce::Point<int> (36, 29));

    // Returns null on failure, since ASSERT macros need a function returning void; the caller
    // asserts instead. The last desktop component is the front one, here the new menu.
    const auto openMenu = [&]() -> juce::Component*
    {
        test::moveMouseTo (dial);
        test::pumpMessagesFor (50);
        test::pressMouseButton (3);
        test::pumpMessagesFor (100);
        test::releaseMouseButton (3);
        if (! test::pumpMessagesUntil ([&] { return desktop.getNumComponents() > windowsBefore; }, 5000))
            return nullptr;
        test::pumpMessagesFor (200);
        return desktop.getComponent (desktop.getNumComponents() - 1);
    };

    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr) << "no menu window opened";
    // Kept by value, because the menu component is gone once an item has been chosen.
    const auto menuArea = menu->getScreenBounds();
    const auto menuShot = test::captureScreen (menuArea);
    EXPECT_TRUE (colourNear (menuShot.getPixelAt (menuShot.getWidth() - 6, menuShot.getHeight() / 2), surface, 3))
        << "the menu draws in the editor's palette";

    // Choosing "MIDI Learn", the first item, arms learning for the knob and starts its pulse.
    test::moveMouseTo ({ menuArea.getX() + 30, menuArea.getY() + 12 });
    test::pumpMessagesFor (100);
    test::pressMouseButton (1);
    test::pumpMessagesFor (50);
    test::releaseMouseButton (1);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return gallery.volumeKnob.isLearnPulseOn(); }, 5000));
    EXPECT_EQ (gallery.processor->engine().midiMappings.getArmedParamId(), "master_volume");
    test::moveMouseTo ({ 1200, 900 });
    test::pumpMessagesUntil ([&] { return gallery.volumeKnob.getLearnPulsePhase() > 0.2f; }, 5000);
    test::saveScreenshot (test::captureScreen ({ 0, 0, 720, 420 }), "editor-parts-learning");

    // Dismissing the menu chooses nothing.
    ASSERT_NE (openMenu(), nullptr);
    test::saveScreenshot (test::captureScreen ({ 0, 0, 720, 420 }), "editor-parts-learn-menu");
    juce::PopupMenu::dismissAllActiveMenus();
    test::pumpMessagesUntil ([&] { return desktop.getNumComponents() == windowsBefore; }, 5000);
    EXPECT_EQ (gallery.processor->engine().midiMappings.getArmedParamId(), "master_volume");
    EXPECT_TRUE (gallery.volumeKnob.isLearnPulseOn());
}

TEST (EditorPartsOnScreen, AlertWindowsAreLargerAndInThePalette)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    NeomorphicLookAndFeel lf;
    // The stock look and feel gives the reference window, so sizes are compared with it and not
    // with numbers that depend on fonts.
    juce::LookAndFeel_V2 base;
    std::unique_ptr<juce::AlertWindow> ours (lf.createAlertWindow ("Delete Preset", "Delete \"Warm Pad\"?", "Delete", "Cancel", {},
                                                                  juce::MessageBoxIconType::WarningIcon, 2, nullptr));
    std::unique_ptr<juce::AlertWindow> plain (base.createAlertWindow ("Delete Preset", "Delete \"Warm Pad\"?", "Delete", "Cancel", {},
                                                                     juce::MessageBoxIconType::WarningIcon, 2, nullptr));
    // 25 on each side: 50 wider and 50 taller around the same centre.
    EXPECT_EQ (ours->getBounds(), plain->getBounds().expanded (25));
    EXPECT_EQ (ours->findColour (juce::AlertWindow::backgroundColourId).getARGB(), 0xffeceff3u);
    EXPECT_EQ (ours->findColour (juce::AlertWindow::textColourId).getARGB(), 0xff1e2530u);
    EXPECT_EQ (ours->findColour (juce::AlertWindow::outlineColourId).getARGB(), 0xffb8bfccu);

    std::vector<juce::Rectangle<int>> ourButtons, plainButtons;
    for (auto* child : ours->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            ourButtons.push_back (b->getBounds());
    // Button bounds are relative to their window. 25 right makes up for the wider left side, and
    // 40 down leaves 10 of the 50 extra pixels of height below the button.
    for (auto* child : plain->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            plainButtons.push_back (b->getBounds() + juce::Point<int> (25, 40));
    // Without the count, two empty lists would compare equal.
    EXPECT_EQ (ourButtons.size(), 2u);
    EXPECT_EQ (ourButtons, plainButtons);
}
} // namespace
} // namespace lumivarex
