// The editor page from the checkout in the real web view, left alone: what crosses the bridge
// while nothing changes, and that what does change still reaches the page. The first frame's time
// is written to the log (the benchmark WebEditorCostBench measures it and the idle cost properly).

#include "engine/SynthProcessor.h"
#include "platform/LinuxWebView.h"
#include "support/ComponentTestSupport.h"
#include "support/PluginTestSupport.h"
#include "support/ScreenSupport.h"
#include "support/TestEnvironment.h"
#include "support/WebViewProcesses.h"
#include "web/SynthEditor.h"
#include "web/WebResourceProvider.h"

#include <gtest/gtest.h>

#include <iostream>

namespace lumivarex
{
namespace
{
const juce::File pageFolder (LUMIVAREX_WEB_UI_SOURCE);
const juce::Colour panelColour (0xfff6f8fb);   // the page's panels; the bridge itself never paints it

TEST (WebEditorIdleOnScreen, AnIdleEditorSendsAlmostNothingWhileWhatChangesStillReachesThePage)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();   // a first session: "Simple Sine"
    constexpr int blockSize = 512;
    processor->prepareToPlay (48000.0, blockSize);

    platform::LinuxWebView* view = nullptr;
    WebBridge::Services services;
    services.createWebView = test::realWebViewOf (pageFolder, view);

    const auto opened = juce::Time::getMillisecondCounterHiRes();
    SynthEditor editor (*processor, std::move (services));
    test::ScreenWindow window (editor, { 20, 20 });
    ASSERT_NE (view, nullptr);
    const int area = editor.getWidth() * editor.getHeight();
    const auto pageShows = [area] (const juce::Image& s) { return test::countNear (s, s.getBounds(), panelColour, 3) > area / 5; };
    const auto shot = window.captureWhen (pageShows, 30000);
    ASSERT_TRUE (pageShows (shot)) << "the page never showed";
    std::cout << "[ first frame ] the page showed " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - opened)
              << " ms after the editor opened" << std::endl;
    test::saveScreenshot (shot, "web-editor-idle");

    // Nothing plays and nothing changes: after the page's first state, the bridge all but rests.
    test::pumpMessagesFor (2000);
    const auto before = view->getBridgeBytes();
    constexpr int quietMs = 3000;
    test::pumpMessagesFor (quietMs);
    const auto after = view->getBridgeBytes();
    const auto bytesPerSecond = (double) ((after.sent - before.sent) + (after.received - before.received)) * 1000.0 / quietMs;
    EXPECT_LE (bytesPerSecond, 20000.0) << "an idle editor's bridge carried " << bytesPerSecond << " bytes/s";
    EXPECT_EQ (editor.getBridge().getTimerInterval(), WebBridge::idleTickMs) << "an idle editor's timer keeps its full pace";

    // A played note changes the output the page shows: its scope and level go to it again.
    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, 1.0f), 0);
    const auto beforeNote = view->getBridgeBytes().sent;
    for (int block = 0; block < 40; ++block)
    {
        processor->processBlock (audio, midi);
        midi.clear();
        test::pumpMessagesFor (10);
    }
    test::pumpMessagesFor (200);
    EXPECT_GT (view->getBridgeBytes().sent - beforeNote, 10000u) << "the played note's scope did not reach the page";
    EXPECT_EQ (editor.getBridge().getTimerInterval(), WebBridge::activeTickMs);
}
} // namespace
} // namespace lumivarex
