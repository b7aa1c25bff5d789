// Every dialog of the native editor, answered with a click on screen: once it is gone, the editor
// is drawn whole again and its output scope moves, with the pointer left where the click was.

#include "engine/SynthProcessor.h"
#include "ui/SynthEditorLegacy.h"

#include "support/ComponentTestSupport.h"
#include "support/NativeEditorSupport.h"
#include "support/PluginTestSupport.h"
#include "support/ScreenSupport.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <functional>

namespace lumivarex
{
namespace
{
using test::colourNear;

// Share of the pixels of an area that differ between two pictures by more than `tolerance`.
double shareDiffering (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, int tolerance)
{
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! colourNear (a.getPixelAt (x, y), b.getPixelAt (x, y), tolerance))
                ++differing;
    return area.isEmpty() ? 0.0 : differing / (double) (area.getWidth() * area.getHeight());
}

// The editor's picture as it draws itself, against the screen: everything but the output scope,
// whose trace moves with the sound, must be there.
double shareNotDrawn (const juce::Image& screen, const juce::Image& drawn, juce::Rectangle<int> scope)
{
    const auto all = drawn.getBounds();
    return shareDiffering (screen, drawn, all.withBottom (scope.getY()), 24);
}

struct DialogCase
{
    const char* name;          // also the screenshot's
    const char* title;         // the dialog's own
    const char* answer;        // the button the Return key presses
    IconButton& (SynthGraphComponent::*opener)();
    std::function<void (SynthProcessor&, SynthGraphComponent&)> prepare;
};

void chooseInPresetBox (SynthGraphComponent& g, const juce::String& name)
{
    for (int i = 0; i < g.getPresetBox().getNumItems(); ++i)
        if (g.getPresetBox().getItemText (i) == name)
            g.getPresetBox().setSelectedItemIndex (i, juce::sendNotificationSync);
}

const DialogCase dialogCases[] = {
    // A factory preset is saved as a copy, under a name asked for.
    { "save", "Save Preset", "Save", &SynthGraphComponent::getSaveButton, {} },
    { "new", "New Preset", "Create", &SynthGraphComponent::getNewButton, {} },
    { "duplicate", "Duplicate Preset", "Duplicate", &SynthGraphComponent::getDuplicateButton, {} },
    { "delete", "Delete Preset", "Delete", &SynthGraphComponent::getDeleteButton,
      [] (SynthProcessor& p, SynthGraphComponent& g)
      {
          auto& db = *p.getPresetLibrary().getPresetDatabase();
          ASSERT_TRUE (db.savePreset (p, "Mine", {}, {}, {}, "synthesizer", g.getCurrentBankId()));
          g.refreshPresetList();
          chooseInPresetBox (g, "Mine");
      } },
    { "new-bank", "New Bank", "Create", &SynthGraphComponent::getNewBankButton, {} },
    { "restore-factory", "Restore Factory Presets", "Restore", &SynthGraphComponent::getRestoreFactoryButton, {} },
};

class NativeDialogsOnScreen : public ::testing::TestWithParam<DialogCase>
{
protected:
    std::unique_ptr<SynthProcessor> processor;
    std::unique_ptr<test::HostAudioThread> audio;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Component hostWindow;

    void SetUp() override
    {
        test::clearTestHome();
        processor = std::make_unique<SynthProcessor>();
        processor->prepareToPlay (48000.0, 256);
        editor.reset (processor->createEditor());
        hostWindow.setSize (editor->getWidth(), editor->getHeight());
        hostWindow.addAndMakeVisible (*editor);
    }

    void TearDown() override
    {
        while (test::currentDialog() != nullptr)
            test::answerDialog (0);
        editor.reset();
        audio.reset();
        processor.reset();
    }

    SynthGraphComponent& graph() { return dynamic_cast<SynthEditorLegacy&> (*editor).getGraph(); }

    juce::Button* dialogButton (const juce::String& text)
    {
        if (auto* dialog = test::currentDialog())
            for (auto* child : dialog->getChildren())
                if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
                    return button;
        return nullptr;
    }
};

TEST_P (NativeDialogsOnScreen, TheEditorIsDrawnAndItsScopeMovesOnceTheDialogIsAnswered)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    const auto& dialogCase = GetParam();
    // Framed as a host frames it: nothing the window manager does to the frame reaches the editor.
    test::ScreenWindow window (hostWindow, { 40, 40 }, test::ScreenWindow::Frame::host);
    auto& g = graph();
    const auto scope = g.getOutputScope().getBounds();
    const auto editorDrawn = [&] (const juce::Image& shot)
    {
        return shareNotDrawn (shot, editor->createComponentSnapshot (editor->getLocalBounds()), scope) < 0.02;
    };
    ASSERT_TRUE (editorDrawn (window.captureWhen (editorDrawn))) << "the editor never showed";
    // The bar's restore of the last choice has run.
    test::pumpMessagesFor (2 * SynthGraphComponent::restoreDelayMs);
    if (dialogCase.prepare)
        dialogCase.prepare (*processor, g);

    ASSERT_TRUE (test::clickOnScreen ((g.*dialogCase.opener)()));
    ASSERT_TRUE (test::pumpMessagesUntil ([] { return test::currentDialog() != nullptr; }, 5000));
    juce::Component::SafePointer<juce::Component> dialog (test::currentDialog());
    EXPECT_EQ (dialog->getName(), dialogCase.title);
    auto* answer = dialogButton (dialogCase.answer);
    ASSERT_NE (answer, nullptr);
    // The dialog covers part of the editor on screen.
    const auto covered = dialog->getScreenBounds().getIntersection (editor->getScreenBounds());
    ASSERT_FALSE (covered.isEmpty());

    // Answered with the key that presses its first button, so the pointer never crosses a window.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return dialog != nullptr && dialog->hasKeyboardFocus (true); }, 5000));
    test::typeKey (XK_Return);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return dialog == nullptr; }, 5000)) << "the dialog stayed";

    // The pointer rests and nothing plays: no event of the person's, and no drawing of the scope's,
    // wakes the editor.
    const auto area = editor->getScreenBounds();
    const auto shot = test::captureScreenWhen (area, editorDrawn, 10000);
    test::saveScreenshot (shot, juce::String ("native-dialog-answered-") + dialogCase.name);
    const auto drawn = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_LT (shareNotDrawn (shot, drawn, scope), 0.02) << "the editor is not drawn again after the dialog";
    EXPECT_LT (shareDiffering (shot, drawn, (covered - area.getPosition()).getIntersection (editor->getLocalBounds().withBottom (scope.getY())), 24), 0.02)
        << "where the dialog was, the editor is missing";

    // The scope goes on drawing what plays.
    audio = std::make_unique<test::HostAudioThread> (*processor, 256);
    const auto before = test::captureScreen (scope + area.getPosition());
    const auto moved = test::captureScreenWhen (scope + area.getPosition(), [&] (const juce::Image& now)
    {
        return shareDiffering (now, before, now.getBounds(), 24) > 0.002;
    }, 3000);
    EXPECT_GT (shareDiffering (moved, before, moved.getBounds(), 24), 0.002) << "the output scope is frozen";
}

#ifdef LUMIVAREX_VST3_BUNDLE
// The same through the built plug-in in a host's window, where the plug-in's windows have a
// connection to the X server of their own, which only the host's loop watches: each dialog opened
// by a click on its button in the bar and answered with the Return key.
TEST_P (NativeDialogsOnScreen, ThroughTheBundleTheEditorIsDrawnOnceTheDialogIsAnswered)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    const auto& dialogCase = GetParam();
    if (dialogCase.prepare)
        GTEST_SKIP() << "needs a preset of its own chosen in the hosted editor";
    const auto opener = (graph().*dialogCase.opener)().getBounds();
    editor.reset();

    test::ScopedEnvironment legacy ("LUMIVAREX_LEGACY_UI", "1");
    test::Vst3Host host;
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE);
    ASSERT_NE (instance, nullptr) << host.error;
    std::unique_ptr<juce::AudioProcessorEditor> hosted (instance->createEditorIfNeeded());
    ASSERT_NE (hosted, nullptr);
    test::ScreenWindow window (*hosted, { 60, 60 });
    const juce::Colour accent (0xff4a82ff);
    const auto native = [&] (const juce::Image& s) { return test::countNear (s, s.getBounds(), accent, 30) > 150; };
    ASSERT_TRUE (native (window.captureWhen (native)));
    test::pumpMessagesFor (1000);
    // Below the bar and above the output scope nothing a dialog does here changes the editor.
    const auto area = hosted->getScreenBounds();
    const auto middle = juce::Rectangle<int> (0, 100, area.getWidth(), area.getHeight() - 200);
    const auto before = test::captureScreen (area);

    ASSERT_TRUE (test::dragOnScreen (*hosted, opener.getCentre(), {}));
    const auto up = test::captureScreenWhen (area, [&] (const juce::Image& s) { return shareDiffering (s, before, s.getBounds(), 24) > 0.01; }, 5000);
    test::saveScreenshot (up, juce::String ("native-dialog-hosted-open-") + dialogCase.name);
    ASSERT_GT (shareDiffering (up, before, up.getBounds(), 24), 0.01) << "no dialog showed";
    test::pumpMessagesFor (300);

    test::typeKey (XK_Return);
    const auto shot = test::captureScreenWhen (area, [&] (const juce::Image& s) { return shareDiffering (s, before, middle, 24) < 0.005; }, 10000);
    test::saveScreenshot (shot, juce::String ("native-dialog-hosted-answered-") + dialogCase.name);
    EXPECT_LT (shareDiffering (shot, before, middle, 24), 0.005) << "the editor is not drawn again where the dialog was";

    hosted.reset();
    instance.reset();
}
#endif

INSTANTIATE_TEST_SUITE_P (EveryDialog, NativeDialogsOnScreen, ::testing::ValuesIn (dialogCases),
                          [] (const ::testing::TestParamInfo<DialogCase>& info)
                          {
                              return juce::String (info.param.name).replaceCharacter ('-', '_').toStdString();
                          });
} // namespace
} // namespace lumivarex
