// The native editor in a real window on the test display: what a person sees of it, their mouse,
// its dialogs, and the editor a host gets from the built plug-in.

#include "engine/ProcessorTestRig.h"
#include "engine/SynthProcessor.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "ui/SynthEditorLegacy.h"

#include "support/ComponentTestSupport.h"
#include "support/NativeEditorSupport.h"
#include "support/PluginTestSupport.h"
#include "support/ScreenSupport.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace lumivarex
{
namespace
{
using test::colourNear;
using test::countNear;

const juce::Colour surface (0xffeceff3);
const juce::Colour accent (0xff4a82ff);

// A freshly installed synthesizer (so "Simple Sine" is loaded), playing, with its native editor.
struct NativeEditorOnScreen : ::testing::Test
{
    std::unique_ptr<SynthProcessor> processor;
    std::unique_ptr<test::HostAudioThread> audio;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    // What a host puts the editor in: a window of the editor's size, which the window manager
    // may not stretch.
    juce::Component hostWindow;

    void SetUp() override
    {
        test::clearTestHome();
        processor = std::make_unique<SynthProcessor>();
        processor->prepareToPlay (48000.0, 256);
        audio = std::make_unique<test::HostAudioThread> (*processor, 256);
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

    void click (juce::Component& c) { ASSERT_TRUE (test::clickOnScreen (c)) << "never clickable: " << c.getName(); }

    juce::Button* dialogButton (const juce::String& text)
    {
        if (auto* dialog = test::currentDialog())
            for (auto* child : dialog->getChildren())
                if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
                    return button;
        return nullptr;
    }
};

bool showsEditor (const juce::Image& shot, SynthGraphComponent& g)
{
    const auto save = g.getSaveButton().getBounds();
    return colourNear (shot.getPixelAt (4, 4), surface, 3)
        && countNear (shot, save, accent, 40) > 10
        && countNear (shot, g.getOutputScope().getBounds().reduced (6), juce::Colour (0xff1d4fdb), 60) > 20;
}

TEST_F (NativeEditorOnScreen, TheWindowShowsTheBarARowForSimpleSineAndTheOutputScope)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    ASSERT_NE (dynamic_cast<SynthEditorLegacy*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 1120);
    EXPECT_EQ (editor->getHeight(), 720);

    test::ScreenWindow window (hostWindow, { 40, 40 });
    auto& g = graph();
    const auto shot = window.captureWhen ([&] (const juce::Image& s) { return showsEditor (s, g); });
    test::saveScreenshot (shot, "native-editor");
    ASSERT_TRUE (showsEditor (shot, g)) << "the editor never showed on screen";

    // The bar, where its parts belong.
    const struct { juce::Component* part; juce::Rectangle<int> bounds; } bar[] = {
        { &g.getBankLabel(), { 8, 40, 44, 16 } },       { &g.getBankBox(), { 54, 35, 130, 26 } },
        { &g.getPresetLabel(), { 188, 40, 48, 16 } },   { &g.getPresetBox(), { 238, 35, 160, 26 } },
        { &g.getSaveButton(), { 406, 33, 30, 30 } },    { &g.getNewButton(), { 440, 33, 30, 30 } },
        { &g.getDuplicateButton(), { 474, 33, 30, 30 } }, { &g.getDeleteButton(), { 508, 33, 30, 30 } },
        { &g.getNewBankButton(), { 550, 33, 30, 30 } }, { &g.getUndoButton(), { 592, 33, 30, 30 } },
        { &g.getRedoButton(), { 626, 33, 30, 30 } },    { &g.getMasterVolumeKnob(), { 1042, 4, 72, 88 } },
        { &g.getViewport(), { 0, 98, 1120, 530 } },     { &g.getOutputScope(), { 12, 632, 1096, 82 } },
        { &g.getRestoreFactoryButton(), { 668, 33, 30, 30 } },
    };
    for (const auto& item : bar)
    {
        EXPECT_EQ (item.part->getBounds(), item.bounds) << item.part->getName();
        EXPECT_TRUE (item.part->isShowing());
    }

    // Each icon shows on its button: the delete bin in its red, the others darker than the face.
    EXPECT_GT (countNear (shot, g.getDeleteButton().getBounds(), juce::Colour (0xffcc4444), 50), 10);
    for (auto* button : { &g.getNewButton(), &g.getDuplicateButton(), &g.getNewBankButton() })
        EXPECT_GT (countNear (shot, button->getBounds().reduced (8), juce::Colour (0xff3a4454), 60), 5) << button->getTooltip();
    EXPECT_EQ (g.getBankBox().getText(), "Factory");
    EXPECT_EQ (g.getPresetBox().getText(), "Simple Sine");   // the preset that plays

    // One row, for the one oscillator of "Simple Sine", with its title in the accent colour.
    ASSERT_EQ (g.getRows().size(), 1u);
    auto& box = *g.getRows()[0]->oscillatorBox;
    EXPECT_EQ (box.getTitleLabel().getText(), "OSC 1");
    EXPECT_TRUE (g.getRows()[0]->nodeBoxes.empty());
    const auto title = box.getTitleLabel().getBounds() + box.getPosition() + g.getViewport().getPosition();
    EXPECT_GT (countNear (shot, title, accent, 60), 5);
    EXPECT_TRUE (g.getAddOscillatorButton().isShowing());
}

TEST_F (NativeEditorOnScreen, TheMouseAddsAndRemovesNodesAndAddsAnOscillator)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::ScreenWindow window (hostWindow, { 40, 40 });
    auto& g = graph();
    window.captureWhen ([&] (const juce::Image& s) { return showsEditor (s, g); });

    g.getRows()[0]->typeBox->setSelectedId (SynthGraphComponent::filterItemId, juce::dontSendNotification);
    click (*g.getRows()[0]->addButton);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! g.getRows()[0]->nodeBoxes.empty(); }, 5000));
    const auto& filter = getChainForEdit (processor->model(), 0).nodes[0];
    EXPECT_EQ (filter.type, NodeType::Filter);
    EXPECT_FLOAT_EQ (filter.p[0], 8000.0f);
    EXPECT_FLOAT_EQ (filter.p[1], 0.5f);
    EXPECT_FLOAT_EQ (filter.p[2], 0.0f);

    const auto shot = window.captureWhen ([&] (const juce::Image& s)
    {
        const auto card = g.getRows()[0]->nodeBoxes[0]->getBounds() + g.getViewport().getPosition();
        return countNear (s, card, juce::Colour (0xffe2433f), 40) > 20;   // the red delete button
    });
    test::saveScreenshot (shot, "native-editor-filter");

    click (*g.getRows()[0]->nodeBoxes[0]->getDeleteButton());
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return g.getRows()[0]->nodeBoxes.empty(); }, 5000));
    EXPECT_EQ (getChainForEdit (processor->model(), 0).usedNodeCount(), 0);
    EXPECT_TRUE (test::hasAudioEdge (*processor, "osc-0", "master-out"));

    click (g.getAddOscillatorButton());
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return g.getRows().size() == 2; }, 5000));
    EXPECT_TRUE (processor->model().isOscEnabled (1));
    EXPECT_EQ (audio->badBlocks.load(), 0);
}

// A Gain and a Filter added with the mouse, the Gain removed: the oscillator now feeds the Filter.
// Resting on Undo shows what it would take back; a click brings the Gain back with its wires.
TEST_F (NativeEditorOnScreen, UndoSaysWhatItTakesBackAndBringsARemovedNodeBack)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::ScreenWindow window (hostWindow, { 40, 40 });
    auto& g = graph();
    window.captureWhen ([&] (const juce::Image& s) { return showsEditor (s, g); });

    for (int item : { SynthGraphComponent::gainItemId, SynthGraphComponent::filterItemId })
    {
        const auto count = g.getRows()[0]->nodeBoxes.size();
        g.getRows()[0]->typeBox->setSelectedId (item, juce::dontSendNotification);
        click (*g.getRows()[0]->addButton);
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return g.getRows()[0]->nodeBoxes.size() == count + 1; }, 5000));
    }
    click (*g.getRows()[0]->nodeBoxes[0]->getDeleteButton());
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return g.getRows()[0]->nodeBoxes.size() == 1; }, 5000));
    EXPECT_TRUE (test::hasAudioEdge (*processor, "osc-0", "chain-0-0"));
    EXPECT_EQ (g.getUndoButton().getTooltip(), "Undo Remove Gain");

    // The tooltip, drawn dark below the button, once the pointer has rested on it.
    const auto undo = g.getUndoButton().getBounds();
    test::moveMouseTo (window.toScreen (undo.getCentre()));
    const auto below = juce::Rectangle<int> (undo.getX() - 40, undo.getBottom(), 220, 40);
    const auto tip = window.captureWhen ([&] (const juce::Image& s)
    {
        int text = 0;
        for (int y = below.getY(); y < below.getBottom(); ++y)
            for (int x = std::max (0, below.getX()); x < below.getRight(); ++x)
                text += s.getPixelAt (x, y).getBrightness() < 0.5f ? 1 : 0;
        return text > 40;
    }, 8000);
    test::saveScreenshot (tip, "native-editor-undo-title");

    click (g.getUndoButton());
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return g.getRows()[0]->nodeBoxes.size() == 2; }, 5000));
    EXPECT_EQ (g.getRows()[0]->nodeBoxes[0]->getTitleLabel().getText(), "Gain");
    EXPECT_TRUE (test::hasAudioEdge (*processor, "osc-0", "chain-0-0"));
    EXPECT_TRUE (test::hasAudioEdge (*processor, "chain-0-0", "chain-0-1"));
    EXPECT_EQ (g.getUndoButton().getTooltip(), "Undo Add Filter");
    EXPECT_EQ (g.getRedoButton().getTooltip(), "Redo Remove Gain");
    test::moveMouseTo (window.toScreen ({ 4, 4 }));
    const auto back = window.captureWhen ([&] (const juce::Image& s)
    {
        const auto card = g.getRows()[0]->nodeBoxes[1]->getBounds() + g.getViewport().getPosition();
        return countNear (s, card, juce::Colour (0xffe2433f), 40) > 20;
    });
    test::saveScreenshot (back, "native-editor-node-back-after-undo");
    EXPECT_EQ (audio->badBlocks.load(), 0);
}

// A state the host restores while the editor is open and audio runs (a project opened, the host's
// own preset chosen), on its message thread or on a thread of its own: the rows show the restored
// chains and master rack, not those from before.
TEST_F (NativeEditorOnScreen, TheRowsShowAStateTheHostRestores)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::ScreenWindow window (hostWindow, { 40, 40 });
    auto& g = graph();
    window.captureWhen ([&] (const juce::Image& s) { return showsEditor (s, g); });

    const auto stateWith = [] (std::vector<NodeRecord> chain, std::vector<NodeRecord> rack)
    {
        test::ProcessorRig rig (48000.0, 256, false);
        auto& model = rig->model();
        auto& edit = getChainForEdit (model, 0);
        edit.setNodeCount ((int) chain.size());
        for (size_t i = 0; i < chain.size(); ++i)
            edit.nodes[i] = chain[i];
        commitChainEdit (model, 0, edit);
        rig.edge (makeOscNodeId (0), makeChainNodeId (0, 0));
        for (int i = 1; i < (int) chain.size(); ++i)
            rig.edge (makeChainNodeId (0, i - 1), makeChainNodeId (0, i));
        rig.edge (makeChainNodeId (0, (int) chain.size() - 1), masterOutNodeId);
        NodeRecord slots[numMasterFxSlots];
        for (size_t i = 0; i < rack.size(); ++i)
            slots[i] = rack[i];
        setMasterFxSlots (model, (int) rack.size(), slots);
        model.compileGraphPlan();
        juce::MemoryBlock block;
        rig->getStateInformation (block);
        return block;
    };
    struct Case
    {
        const char* what;
        bool fromAHostThread;
        juce::MemoryBlock state;
        std::vector<juce::String> titles;
        size_t rackSlots;
    };
    const Case cases[] {
        { "on the message thread", false, stateWith ({ makeGainNode ({ 0.8f }), makeFilterNode ({ 4000.0f, 0.4f }) }, { makeReverbKNode() }),
          { "Gain", "Filter" }, 1 },
        { "on a host thread", true, stateWith ({ makeFilterNode ({ 2000.0f, 0.5f }) }, { makeReverbKNode(), makeDelayKNode() }),
          { "Filter" }, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.fromAHostThread)
            std::thread ([&] { processor->setStateInformation (c.state.getData(), (int) c.state.getSize()); }).join();
        else
            processor->setStateInformation (c.state.getData(), (int) c.state.getSize());
        const auto shown = [&]
        {
            if (g.getRows().empty() || g.getRows()[0]->nodeBoxes.size() != c.titles.size() || g.getMasterBoxes().size() != c.rackSlots)
                return false;
            for (size_t i = 0; i < c.titles.size(); ++i)
                if (g.getRows()[0]->nodeBoxes[i]->getTitleLabel().getText() != c.titles[i])
                    return false;
            return true;
        };
        EXPECT_TRUE (test::pumpMessagesUntil (shown, 5000))
            << "the first row shows " << (g.getRows().empty() ? 0 : g.getRows()[0]->nodeBoxes.size()) << " nodes, the master row "
            << g.getMasterBoxes().size();
    }
    test::saveScreenshot (window.captureWhen ([] (const juce::Image&) { return true; }, 100), "native-editor-after-host-restore");
    EXPECT_EQ (audio->badBlocks.load(), 0);
}

TEST_F (NativeEditorOnScreen, ThePresetBarSavesMakesDuplicatesAndDeletesPresetsAndBanks)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::ScreenWindow window (hostWindow, { 40, 40 });
    auto& g = graph();
    window.captureWhen ([&] (const juce::Image& s) { return showsEditor (s, g); });
    auto& db = *processor->getPresetLibrary().getPresetDatabase();

    // The bar opens on the preset that plays; a factory preset is saved as a copy, under a name asked.
    EXPECT_EQ (g.getBankBox().getText(), "Factory");
    EXPECT_EQ (g.getPresetBox().getText(), "Simple Sine");
    click (g.getSaveButton());
    ASSERT_TRUE (test::pumpMessagesUntil ([] { return test::currentDialog() != nullptr; }, 5000));
    auto* dialog = test::currentDialog();
    EXPECT_EQ (dialog->getName(), "Save Preset");
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "Simple Sine Copy");
    ASSERT_NE (dialogButton ("Save"), nullptr);
    ASSERT_NE (dialogButton ("Cancel"), nullptr);
    test::pumpMessagesFor (300);
    test::saveScreenshot (test::captureScreen (dialog->getScreenBounds().getUnion (editor->getScreenBounds())),
                          "native-editor-save-dialog");

    dialog->getTextEditor ("name")->setText ("  Lead  ");
    juce::Component::SafePointer<juce::Component> saveDialog (dialog);
    click (*dialogButton ("Save"));
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return saveDialog == nullptr; }, 5000));
    const auto lead = db.findPresetByName ("synthesizer", "Lead");
    ASSERT_GT (lead.id, 0);
    // The Factory bank keeps the factory presets alone: the bar shows the bank the preset went to,
    // and says so.
    EXPECT_EQ (g.getBankBox().getText(), "User");
    EXPECT_EQ (lead.bankId, g.getCurrentBankId());
    EXPECT_EQ (g.getStatusLabel().getText(), "Saved \"Lead\" in bank \"User\"");
    // Saved and chosen: the current preset in both editors.
    EXPECT_EQ (g.getPresetBox().getText(), "Lead");
    EXPECT_EQ (g.getCurrentPresetId(), lead.id);
    EXPECT_EQ (processor->model().currentPresetId, lead.id);
    test::pumpMessagesFor (300);
    test::saveScreenshot (test::captureScreen (editor->getScreenBounds()), "native-editor-saved-preset-chosen");

    // A blank name in New's dialog makes "New Preset".
    click (g.getNewButton());
    ASSERT_TRUE (test::pumpMessagesUntil ([] { return test::currentDialog() != nullptr; }, 5000));
    const juce::String blank ("   ");
    ASSERT_TRUE (test::answerDialog (1, &blank));
    EXPECT_GT (db.findPresetByName ("synthesizer", "New Preset").id, 0);

    // Duplicate the chosen preset; an empty name takes the default " Copy" name.
    for (int i = 0; i < g.getPresetBox().getNumItems(); ++i)
        if (g.getPresetBox().getItemText (i) == "Lead")
            g.getPresetBox().setSelectedItemIndex (i, juce::sendNotificationSync);
    ASSERT_EQ (g.getCurrentPresetId(), lead.id);
    click (g.getDuplicateButton());
    ASSERT_TRUE (test::pumpMessagesUntil ([] { return test::currentDialog() != nullptr; }, 5000));
    EXPECT_EQ (test::currentDialog()->getName(), "Duplicate Preset");
    EXPECT_EQ (test::currentDialog()->getTextEditorContents ("name"), "Lead Copy");
    const juce::String empty;
    ASSERT_TRUE (test::answerDialog (1, &empty));
    const auto copy = db.findPresetByName ("synthesizer", "Lead Copy");
    ASSERT_GT (copy.id, 0);
    EXPECT_EQ (g.getPresetBox().getText(), "Lead Copy");
    EXPECT_EQ (g.getCurrentPresetId(), copy.id);

    // Delete asks first; cancelled, the preset stays.
    for (int i = 0; i < g.getPresetBox().getNumItems(); ++i)
        if (g.getPresetBox().getItemText (i) == "Lead Copy")
            g.getPresetBox().setSelectedItemIndex (i, juce::sendNotificationSync);
    click (g.getDeleteButton());
    ASSERT_TRUE (test::pumpMessagesUntil ([] { return test::currentDialog() != nullptr; }, 5000));
    EXPECT_EQ (test::currentDialog()->getName(), "Delete Preset");
    ASSERT_NE (dialogButton ("Delete"), nullptr);
    ASSERT_TRUE (test::answerDialog (0));
    EXPECT_GT (db.findPresetByName ("synthesizer", "Lead Copy").id, 0);

    click (g.getDeleteButton());
    ASSERT_TRUE (test::pumpMessagesUntil ([] { return test::currentDialog() != nullptr; }, 5000));
    ASSERT_TRUE (test::answerDialog (1));
    EXPECT_EQ (db.findPresetByName ("synthesizer", "Lead Copy").id, 0);
    EXPECT_FALSE (juce::File (copy.filePath).exists());
    EXPECT_EQ (g.getCurrentPresetId(), -1);
    EXPECT_EQ (g.getPresetBox().getText(), "-- select preset --");

    // After the delete Save asks again; cancelled, nothing is saved.
    const auto presetsBefore = db.listPresetsInBank (1).size();
    click (g.getSaveButton());
    ASSERT_TRUE (test::pumpMessagesUntil ([] { return test::currentDialog() != nullptr; }, 5000));
    ASSERT_TRUE (test::answerDialog (0));
    EXPECT_EQ (db.listPresetsInBank (1).size(), presetsBefore);

    // New Bank: a blank name makes "New Bank", which is then shown with its empty preset list.
    click (g.getNewBankButton());
    ASSERT_TRUE (test::pumpMessagesUntil ([] { return test::currentDialog() != nullptr; }, 5000));
    EXPECT_EQ (test::currentDialog()->getName(), "New Bank");
    EXPECT_EQ (test::currentDialog()->getTextEditorContents ("name"), "My Bank");
    ASSERT_NE (dialogButton ("Create"), nullptr);
    ASSERT_TRUE (test::answerDialog (1, &blank));
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return g.getBankBox().getText() == "New Bank"; }, 5000));
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return g.getPresetBox().getNumItems() == 1; }, 5000));
    bool listed = false;
    for (const auto& bank : db.listBanks())
        listed = listed || (bank.name == "New Bank" && bank.id == g.getCurrentBankId());
    EXPECT_TRUE (listed);
}

// The bar opens on the preset that plays; a deleted bank's preset is reached under "No bank"; Delete
// of a factory preset is refused in the bar's status line.
// A name the rule refuses, and a bank's name that is taken, are asked for again on screen with the
// reason, in the dialog the person answered.
TEST_F (NativeEditorOnScreen, RefusedNamesAreAskedForAgainWithTheReason)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::ScreenWindow window (hostWindow, { 40, 40 });
    auto& g = graph();
    window.captureWhen ([&] (const juce::Image& s) { return showsEditor (s, g); });
    auto& db = *processor->getPresetLibrary().getPresetDatabase();

    const auto answerAndSeeAgain = [&] (juce::Component& button, const juce::String& typed, const juce::String& okText)
    {
        click (button);
        EXPECT_TRUE (test::pumpMessagesUntil ([] { return test::currentDialog() != nullptr; }, 5000));
        auto* first = test::currentDialog();
        if (first == nullptr)
            return juce::String();
        first->getTextEditor ("name")->setText (typed);
        juce::Component::SafePointer<juce::Component> answered (first);
        click (*dialogButton (okText));
        EXPECT_TRUE (test::pumpMessagesUntil ([&] { return answered == nullptr && test::currentDialog() != nullptr; }, 5000));
        auto* again = test::currentDialog();
        return again != nullptr ? again->getDescription() : juce::String();
    };

    // Save: the sound playing is a factory preset's, so Save asks for a name.
    const auto presetsBefore = db.listPresetsForPlugin ("synthesizer").size();
    const auto tooLong = answerAndSeeAgain (g.getSaveButton(), juce::String::repeatedString ("M", 240), "Save");
    EXPECT_EQ (tooLong, "The name cannot be used: name is too long for a file name: at most 230 bytes in UTF-8. Choose another name:");
    test::pumpMessagesFor (300);
    test::saveScreenshot (test::captureScreen (test::currentDialog()->getScreenBounds().getUnion (editor->getScreenBounds())),
                          "native-editor-save-name-refused");
    test::answerDialog (0);
    EXPECT_EQ (db.listPresetsForPlugin ("synthesizer").size(), presetsBefore);

    ASSERT_GT (db.createBank ("Keys"), 0);
    const auto taken = answerAndSeeAgain (g.getNewBankButton(), "Keys", "Create");
    EXPECT_EQ (taken, "The name cannot be used: name is taken: a bank named \"Keys\" exists. Choose another name:");
    EXPECT_EQ (test::currentDialog()->getTextEditorContents ("name"), "Keys 2");
    test::pumpMessagesFor (300);
    test::saveScreenshot (test::captureScreen (test::currentDialog()->getScreenBounds().getUnion (editor->getScreenBounds())),
                          "native-editor-new-bank-taken");
    juce::Component::SafePointer<juce::Component> again (test::currentDialog());
    click (*dialogButton ("Create"));
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return again == nullptr; }, 5000));
    EXPECT_EQ (g.getBankBox().getText(), "Keys 2");
}

TEST_F (NativeEditorOnScreen, TheBarShowsThePlayingPresetReachesPresetsWithoutBankAndKeepsFactoryPresets)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    auto& db = *processor->getPresetLibrary().getPresetDatabase();
    const auto keys = db.createBank ("Keys");
    ASSERT_TRUE (db.savePreset (*processor, "Piano", {}, {}, {}, "synthesizer", keys));
    ASSERT_TRUE (db.deleteBank (keys));
    editor.reset();
    editor.reset (processor->createEditor());
    hostWindow.addAndMakeVisible (*editor);
    test::ScreenWindow window (hostWindow, { 40, 40 });
    auto& g = graph();
    window.captureWhen ([&] (const juce::Image& s) { return showsEditor (s, g); });
    EXPECT_EQ (g.getBankBox().getText(), "Factory");
    EXPECT_EQ (g.getPresetBox().getText(), "Simple Sine");

    click (g.getDeleteButton());
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return g.getStatusLabel().getText().isNotEmpty(); }, 5000));
    EXPECT_EQ (test::currentDialog(), nullptr);
    EXPECT_EQ (g.getStatusLabel().getText(), "\"Simple Sine\" of bank \"Factory\": factory presets cannot be deleted");
    test::pumpMessagesFor (300);
    test::saveScreenshot (test::captureScreen (editor->getScreenBounds().withHeight (100)), "native-editor-factory-delete-refused");

    EXPECT_EQ (g.getBankBox().getItemText (g.getBankBox().getNumItems() - 1), "No bank");
    g.getBankBox().setSelectedItemIndex (g.getBankBox().getNumItems() - 1, juce::sendNotificationSync);
    ASSERT_EQ (g.getPresetBox().getItemText (1), "Piano");
    g.getPresetBox().setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (processor->model().currentPresetId, db.findPresetByName ("synthesizer", "Piano").id);
    test::pumpMessagesFor (300);
    test::saveScreenshot (test::captureScreen (editor->getScreenBounds().withHeight (100)), "native-editor-no-bank");
}

// Where a component of the rows lies in the editor, and whether the scrolling area shows it whole.
juce::Rectangle<int> inEditor (SynthGraphComponent& g, juce::Component& c)
{
    return c.getBounds() - g.getViewport().getViewPosition() + g.getViewport().getPosition();
}

bool shownWhole (SynthGraphComponent& g, juce::Component& c)
{
    return g.getViewport().getBounds().contains (inEditor (g, c)) && c.isShowing();
}

// At its default size the editor shows, without scrolling, the bar, an oscillator's row with two
// nodes and its "+ Add", the master row and the output scope; the host can make it no smaller than
// the size where the bar, a row's worth of the rows and the scope still stand apart, nor larger
// than 4000 × 4000.
TEST_F (NativeEditorOnScreen, TheDefaultSizeShowsARowOfTwoNodesTheMasterRowAndTheScopeAndSizesClamp)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::appendChainNode (*processor, 0, NodeType::Filter, { 8000.0f, 0.5f, 0.0f });
    test::appendChainNode (*processor, 0, NodeType::Reverb, { 0.3f, 1.8f, 0.9f, 15.0f, 0.55f, 0.2f, 0.3f, 1.0f });
    editor.reset();
    editor.reset (processor->createEditor());
    hostWindow.setSize (editor->getWidth(), editor->getHeight());
    hostWindow.addAndMakeVisible (*editor);
    auto& g = graph();

    {
        test::ScreenWindow window (hostWindow, { 40, 40 });
        const auto shot = window.captureWhen ([&] (const juce::Image& s) { return showsEditor (s, g); });
        test::saveScreenshot (shot, "native-editor-default-size");
        ASSERT_EQ (g.getRows().size(), 1u);
        const auto& row = *g.getRows()[0];
        ASSERT_EQ (row.nodeBoxes.size(), 2u);
        EXPECT_TRUE (shownWhole (g, *row.oscillatorBox));
        EXPECT_TRUE (shownWhole (g, *row.nodeBoxes[1]));
        EXPECT_TRUE (shownWhole (g, *row.addButton)) << inEditor (g, *row.addButton).toString();
        EXPECT_TRUE (shownWhole (g, g.getMasterLabel()));
        EXPECT_TRUE (shownWhole (g, g.getMasterAddButton())) << inEditor (g, g.getMasterAddButton()).toString();
        EXPECT_TRUE (editor->getLocalBounds().contains (g.getOutputScope().getBounds()));
        EXPECT_FALSE (g.getOutputScope().getBounds().intersects (g.getViewport().getBounds()));
    }

    // The host sizes the window through the editor's constrainer.
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    editor->setBoundsConstrained ({ 0, 0, 300, 200 });
    EXPECT_EQ (editor->getWidth(), SynthEditorLegacy::minWidth);
    EXPECT_EQ (editor->getHeight(), SynthEditorLegacy::minHeight);
    editor->setBoundsConstrained ({ 0, 0, 9000, 9000 });
    EXPECT_EQ (editor->getWidth(), 4000);
    EXPECT_EQ (editor->getHeight(), 4000);

    // At its smallest nothing of the bar covers anything else, and the rows and the scope are apart.
    editor->setBoundsConstrained ({ 0, 0, 300, 200 });
    hostWindow.setSize (editor->getWidth(), editor->getHeight());
    test::ScreenWindow window (hostWindow, { 40, 40 });
    const auto shot = window.captureWhen ([&] (const juce::Image& s) { return showsEditor (s, g); });
    test::saveScreenshot (shot, "native-editor-minimum-size");
    std::vector<juce::Component*> bar { &g.getBankBox(), &g.getPresetBox(), &g.getSaveButton(), &g.getNewButton(),
                                        &g.getDuplicateButton(), &g.getDeleteButton(), &g.getNewBankButton(),
                                        &g.getUndoButton(), &g.getRedoButton(), &g.getRestoreFactoryButton(),
                                        &g.getMasterVolumeKnob(), &g.getViewport(), &g.getOutputScope() };
    for (size_t a = 0; a < bar.size(); ++a)
        for (size_t b = a + 1; b < bar.size(); ++b)
            EXPECT_FALSE (bar[a]->getBounds().intersects (bar[b]->getBounds())) << a << " covers " << b;
    EXPECT_GE (g.getViewport().getHeight(), 280) << "no room for the rows";
}

// A factory preset chosen in the bar stays as it came: Save asks for a name and saves a copy;
// a factory preset's name is asked again. New asks for a name too. The factory presets can be
// written again as they came.
TEST_F (NativeEditorOnScreen, SaveKeepsAFactoryPresetAndNewAndRestoreAsk)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::ScreenWindow window (hostWindow, { 40, 40 });
    auto& g = graph();
    window.captureWhen ([&] (const juce::Image& s) { return showsEditor (s, g); });
    auto& db = *processor->getPresetLibrary().getPresetDatabase();
    const auto factory = db.findPresetByName ("synthesizer", "Multiband Split Routing");
    ASSERT_GT (factory.id, 0);
    const juce::File file (factory.filePath);
    const auto before = file.loadFileAsString();
    ASSERT_TRUE (before.isNotEmpty());
    // The bar's restore of the last choice has run (it would load that choice again).
    test::pumpMessagesFor (2 * SynthGraphComponent::restoreDelayMs);

    for (int i = 0; i < g.getPresetBox().getNumItems(); ++i)
        if (g.getPresetBox().getItemText (i) == "Multiband Split Routing")
            g.getPresetBox().setSelectedItemIndex (i, juce::sendNotificationSync);
    ASSERT_EQ (g.getCurrentPresetId(), factory.id);
    processor->parameters.getParameter ("master_volume")->setValueNotifyingHost (0.2f);

    click (g.getSaveButton());
    ASSERT_TRUE (test::pumpMessagesUntil ([] { return test::currentDialog() != nullptr; }, 5000));
    EXPECT_EQ (test::currentDialog()->getTextEditorContents ("name"), "Multiband Split Routing Copy");
    const juce::String taken ("Simple Sine");
    ASSERT_TRUE (test::answerDialog (1, &taken));
    ASSERT_TRUE (test::pumpMessagesUntil ([] { return test::currentDialog() != nullptr; }, 5000)) << "a factory name was taken";
    EXPECT_EQ (test::currentDialog()->getTextEditorContents ("name"), "Simple Sine 2");
    const juce::String mine ("My Split");
    ASSERT_TRUE (test::answerDialog (1, &mine));
    EXPECT_EQ (file.loadFileAsString(), before) << "the factory preset was saved over";
    const auto copy = db.findPresetByName ("synthesizer", "My Split");
    ASSERT_GT (copy.id, 0);
    EXPECT_EQ (copy.author, "");
    EXPECT_EQ (g.getStatusLabel().getText(), "Saved \"My Split\" in bank \"User\"");

    // New asks for the name of the preset it makes, a fresh sound, and chooses it.
    click (g.getNewButton());
    ASSERT_TRUE (test::pumpMessagesUntil ([] { return test::currentDialog() != nullptr; }, 5000));
    EXPECT_EQ (test::currentDialog()->getName(), "New Preset");
    const juce::String fresh ("Fresh Start");
    ASSERT_TRUE (test::answerDialog (1, &fresh));
    EXPECT_EQ (g.getPresetBox().getText(), "Fresh Start");
    EXPECT_EQ (g.getCurrentPresetId(), db.findPresetByName ("synthesizer", "Fresh Start").id);

    // A factory file changed behind the editor's back comes back as it came.
    processor->parameters.getParameter ("master_volume")->setValueNotifyingHost (0.2f);
    file.replaceWithText ("{}");
    click (g.getRestoreFactoryButton());
    ASSERT_TRUE (test::pumpMessagesUntil ([] { return test::currentDialog() != nullptr; }, 5000));
    ASSERT_TRUE (test::answerDialog (1));
    EXPECT_TRUE (juce::JSON::parse (file.loadFileAsString())["payload"].toString().isNotEmpty());
    EXPECT_EQ (db.findPresetByName ("synthesizer", "Multiband Split Routing").id, factory.id);
    EXPECT_EQ (g.getStatusLabel().getText(), "Factory presets restored");
    EXPECT_NEAR (processor->parameters.getParameter ("master_volume")->getValue(), 0.2f, 1.0e-6f) << "the sound playing changed";
}

// Closing the editor with a dialog up takes the dialog along; its answer then changes nothing.
TEST_F (NativeEditorOnScreen, ADialogLeftOpenClosesWithTheEditor)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::ScreenWindow window (hostWindow, { 40, 40 });
    graph().showNewBankDialog();
    juce::Component::SafePointer<juce::Component> dialog (test::currentDialog());
    ASSERT_NE (dialog, nullptr);
    const auto banks = processor->getPresetLibrary().getPresetDatabase()->listBanks().size();

    editor.reset();
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return dialog == nullptr; }, 5000));
    EXPECT_EQ (processor->getPresetLibrary().getPresetDatabase()->listBanks().size(), banks);
}

#ifdef LUMIVAREX_VST3_BUNDLE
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

// The built plug-in, loaded by JUCE's VST3 hosting: asked for its editor with
// "LUMIVAREX_LEGACY_UI" set, it hands over the native editor at its default size, 1120 × 720.
TEST (NativeEditorFromTheBundleOnScreen, TheHostGetsTheNativeEditor)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    test::ScopedEnvironment legacy ("LUMIVAREX_LEGACY_UI", "1");
    test::Vst3Host host;
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE);
    ASSERT_NE (instance, nullptr) << host.error;

    std::unique_ptr<juce::AudioProcessorEditor> hosted (instance->createEditorIfNeeded());
    ASSERT_NE (hosted, nullptr);
    EXPECT_EQ (hosted->getWidth(), SynthEditorLegacy::defaultWidth);
    EXPECT_EQ (hosted->getHeight(), SynthEditorLegacy::defaultHeight);

    // The editor drawn directly, to hold the hosted picture against: its left half from the bar's
    // "Bank" at the top-left down to the middle of the cards, which does not move when the window
    // manager grows the window (the output scope below moves with the sound).
    auto direct = std::make_unique<SynthProcessor>();
    std::unique_ptr<juce::AudioProcessorEditor> reference (direct->createEditor());
    ASSERT_NE (reference, nullptr);
    const auto drawn = reference->createComponentSnapshot (reference->getLocalBounds());
    const auto cards = dynamic_cast<SynthEditorLegacy&> (*reference).getGraph().getViewport().getBounds();
    const juce::Rectangle<int> compared (0, 0, drawn.getWidth() / 2, cards.getY() + cards.getHeight() / 2);
    reference.reset();

    // What the host window shows is the native editor (its light surface with the accent of its
    // knobs and title; the web editor's placeholder is a dark panel), drawn by the plug-in in a
    // window of its own inside the host's: whole and in place, as the editor drawn directly.
    test::ScreenWindow window (*hosted, { 60, 60 });
    const auto native = [] (const juce::Image& s)
    {
        const auto all = s.getBounds();
        return countNear (s, all, surface, 3) > all.getWidth() * all.getHeight() / 3 && countNear (s, all, accent, 30) > 150;
    };
    const auto inPlace = [&] (const juce::Image& s) { return shareDiffering (s, drawn, compared, 24); };
    const auto shot = window.captureWhen ([&] (const juce::Image& s) { return native (s) && inPlace (s) < 0.02; });
    test::saveScreenshot (shot, "native-editor-hosted");
    EXPECT_TRUE (native (shot));
    EXPECT_LT (inPlace (shot), 0.02) << "the hosted editor is not drawn in place";

    hosted.reset();
    instance.reset();
}

// A knob of the hosted editor turns under the pointer, also while nothing else moves in the window:
// the drag's events reach the plug-in as they come, and the host sees the value move.
TEST (NativeEditorFromTheBundleOnScreen, APointerTurnsAKnobWhileTheEditorRests)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    test::ScopedEnvironment legacy ("LUMIVAREX_LEGACY_UI", "1");
    test::Vst3Host host;
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE);
    ASSERT_NE (instance, nullptr) << host.error;

    // Where the knob is, and its parameter's place, from the editor drawn directly: the hosted one is
    // laid out alike.
    auto direct = std::make_unique<SynthProcessor>();
    std::unique_ptr<juce::AudioProcessorEditor> reference (direct->createEditor());
    auto& level = dynamic_cast<SynthEditorLegacy&> (*reference).getGraph().getRows()[0]->oscillatorBox->getKnob (0);
    ASSERT_EQ (level.getNameText(), "Level");
    const auto dial = reference->getLocalArea (&level.getSlider(), level.getSlider().getLocalBounds());
    const auto& own = direct->getParameters();
    const auto index = std::find_if (own.begin(), own.end(), [] (auto* p)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
        return withId != nullptr && withId->paramID == "osc_1_level";
    }) - own.begin();
    ASSERT_LT (index, own.size());
    reference.reset();

    std::unique_ptr<juce::AudioProcessorEditor> hosted (instance->createEditorIfNeeded());
    ASSERT_NE (hosted, nullptr);
    test::ScreenWindow window (*hosted, { 60, 60 });
    const auto native = [] (const juce::Image& s) { return countNear (s, s.getBounds(), accent, 30) > 150; };
    ASSERT_TRUE (native (window.captureWhen (native)));
    // The plug-in's own window rests: what it drew first is done.
    test::pumpMessagesFor (1000);

    auto* parameter = instance->getParameters()[(int) index];
    const float before = parameter->getValue();
    // Downward: the level starts high.
    ASSERT_TRUE (test::dragOnScreen (*hosted, dial.getCentre(), { 0, 80 }));
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return parameter->getValue() < before - 0.1f; }, 5000))
        << "the drag did not reach the plug-in: " << before << " -> " << parameter->getValue();

    hosted.reset();
    instance.reset();
}
#endif
} // namespace
} // namespace lumivarex
