/*
 * Presents the synthesizer's patch as an editable graph: a preset bar on top, scrolling rows of
 * oscillators with their effect chains, a master rack row, and an output scope. User actions go
 * through makeEdit(), which records one undo step, changes the processor's model and then rebuilds
 * the row components from it, so the rows hold no patch data of their own. Preset actions go
 * through the library's database and end by matching the bar, the model's current preset id and
 * the remembered selection file. The remembered selection is loaded by a timer after opening,
 * unless a preset is already shown as playing. On closing, scope buffers lent to the audio chains
 * are detached before they are freed.
 */
#include "ui/SynthGraphComponent.h"

#include "engine/SynthProcessor.h"
#include "graph/NodeIds.h"
#include "graph/NodeType.h"
#include "library/FactoryPresets.h"
#include "library/PresetFiles.h"
#include "model/ChainEditing.h"
#include "model/ChainNodeEdits.h"
#include "model/MasterRackEdits.h"
#include "platform/TextReading.h"
#include "platform/UserFiles.h"
#include "samples/PresetSampleFolders.h"
#include "ui/EditorIcons.h"
#include "ui/OscillatorChainEdit.h"
#include "ui/Palette.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumivarex
{
namespace
{
// Used by paint() for the bar's background and the line under it. resized() has its own literals,
// with the viewport starting at 98 just below that line, so a change of height has to be made in
// both places.
constexpr int barHeight = 96;
constexpr const char* presetPlaceholder = "-- select preset --";
constexpr const char* newPresetName = "New Preset";
constexpr const char* noBankName = "No bank";

// The node type boxes' sections: the classic types first in their usual order (Gain is what a box
// starts on), then each family, named alike within it, in the order of its names.
struct TypeGroup
{
    const char* heading;
    std::vector<int> types;
};

// Built on the first call and kept for the life of the program, so references into it stay valid.
// A node type listed in no group is offered by none of the boxes filled from here.
const std::vector<TypeGroup>& typeGroups()
{
    using T = NodeType;
    static const std::vector<TypeGroup> groups {
        { "Classic", { T::Gain, T::Filter, T::WaveShaper, T::Panner, T::Compressor, T::Oscilloscope } },
        { "Effects", { T::Chorus, T::Delay, T::Distortion, T::Reverb } },
        { "Effects - K", { T::ThreeBandEqK, T::ChorusK, T::CompressorK, T::DelayK, T::DistortionK, T::DynamicsK,
                           T::FaturatorK, T::FilterK, T::FlangerK, T::ReverbK, T::StereoK } },
        { "Effects - Z", { T::EqualizerZ, T::MaximizerZ, T::VintageCompressorZ, T::VintageLimiterZ } },
        { "Creative - G", { T::DuzoriraroveG, T::HarmonicSynthesizerG, T::MulhollandDriveG, T::PsycheDelayG,
                            T::RovivividG, T::RuvorirReverbG, T::TapeEchoG, T::TwinDelayG, T::ZadizadGrG,
                            T::ZadizadShimmerG } },
        { "Harmony", { T::Harmonizer, T::HumanHarmony } },
        { "Samples", { T::Drums, T::SampleInstrument, T::SampleRack } },
        { "Routing", { T::AudioIn, T::FxJoin, T::FxSplit, T::FxSplitV2, T::Joiner, T::StereoSplitter } },
        { "Plug-in", { T::Vst3Plugin } },
    };
    return groups;
}

// Fills a type box with the types `accepts` lets in, under their sections, and starts it on Gain.
void fillTypeBox (juce::ComboBox& box, bool (*accepts) (int type))
{
    box.clear (juce::dontSendNotification);
    for (const auto& group : typeGroups())
    {
        // The heading is added with the first accepted type, not with the group, so a group whose
        // types are all turned away leaves no empty heading behind.
        bool headed = false;
        for (const int type : group.types)
        {
            if (accepts != nullptr && ! accepts (type))
                continue;
            if (! headed)
                box.addSectionHeading (group.heading);
            headed = true;
            box.addItem (nodeTypeName (type), SynthGraphComponent::itemIdForType (type));
        }
    }
    box.setWantsKeyboardFocus (false);
    // Set without a notification because filling a box is not a choice by the user. A box left
    // with nothing selected reports id 0, which typeOfItem() turns into -1, and the add handlers
    // then do nothing.
    box.setSelectedId (SynthGraphComponent::gainItemId, juce::dontSendNotification);
}

bool isMasterSlotType (int type)
{
    return isRackableNodeType (type);
}

// The type an item id stands for, or -1.
int typeOfItem (int itemId) noexcept
{
    const int type = itemId - 1;
    return isValidNodeType (type) ? type : -1;
}

void colourButton (juce::TextButton& button, juce::uint32 text)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (palette::surface));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (text));
    // Clicking the button leaves the keyboard focus where it was, and the button cannot be reached
    // by focus either.
    button.setWantsKeyboardFocus (false);
    button.setMouseClickGrabsKeyboardFocus (false);
}

void barLabel (juce::Label& label, const char* text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (12.0f, juce::Font::bold));
    label.setColour (juce::Label::textColourId, juce::Colour (palette::mutedText));
}

// The values of a properties document, each "VALUE" a name and its value.
juce::StringPairArray propertyValues (const juce::XmlElement& doc)
{
    // A string pair array made this way compares names without regard to case, and set() replaces
    // an existing entry. Of two VALUE elements whose names match like that, the later one wins.
    // Elements without a name are skipped.
    juce::StringPairArray values;
    for (const auto* e : doc.getChildWithTagNameIterator ("VALUE"))
        if (const auto name = e->getStringAttribute ("name"); name.isNotEmpty())
            values.set (name, e->getStringAttribute ("val"));
    return values;
}

// The byte limit, 1 << 20 or 1,048,576 bytes, is shared by the parser here and by the raw file
// reads through selectionFile(), so both refuse the same oversized files.
constexpr platform::XmlLimits selectionLimits { std::size_t { 1 } << 20, 8 };

// The properties document as the file holds it, or why it holds none.
std::unique_ptr<juce::XmlElement> selectionDocument (const char* text, size_t size, juce::String& whyNot)
{
    // A byte-order mark in front (an editor may add one) is not part of the text.
    if (size >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
    {
        text += 3;
        size -= 3;
    }
    auto doc = platform::parseXmlWithin (text, size, whyNot, selectionLimits);
    if (doc != nullptr && ! doc->hasTagName ("PROPERTIES"))
    {
        // The parse itself succeeded, so the reason has to be filled in here. A file starting with
        // <SETTINGS>, for example, gives "its root is <SETTINGS>, not <PROPERTIES>". The message
        // is built before reset(), which destroys the element it reads the name from.
        whyNot = "its root is <" + doc->getTagName() + ">, not <PROPERTIES>";
        doc.reset();
    }
    return doc;
}

// Describes the file once for both directions: readLastSelection() takes its path and byte limit
// from here, and writeProperties() hands the whole description to the file changer, so reading and
// writing follow the same rules.
platform::UserFile selectionFile()
{
    // One the editor cannot read is left to the person, and the selection is not remembered meanwhile.
    return { SynthGraphComponent::lastSelectionFile(), platform::WhenDamaged::keep, selectionLimits.maxBytes,
             platform::FileAccess::shared, "defaults are used, and selections are not remembered until the file is removed" };
}

// The framework's XML form of a properties file. The values given are set on top of what the file
// holds now (another editor, in this host or another, may have written it since).
void writeProperties (const juce::StringPairArray& changed)
{
    // The merge happens inside the callback, on the content the file changer has just read, and
    // not on values loaded when the editor opened. Keys missing from `changed` therefore keep what
    // the file holds now.
    platform::changeUserFile (selectionFile(), [&changed] (const platform::UserFileContent& content)
    {
        juce::StringPairArray values;
        // A missing or empty file counts as holding no values and is written afresh. Content that
        // is there but cannot be understood is reported as damaged instead, so it is not replaced
        // by a document with just the changed keys.
        if (content.exists && content.bytes.getSize() > 0)
        {
            juce::String whyNot;
            const auto doc = selectionDocument (static_cast<const char*> (content.bytes.getData()), content.bytes.getSize(), whyNot);
            if (doc == nullptr)
                return platform::UserFileChange::damaged (whyNot);
            values = propertyValues (*doc);
        }
        // set() overwrites a name already read from the file and appends a new one. With
        // lastBankId 2 in the file and 5 in `changed`, the result holds lastBankId 5 once.
        for (int i = 0; i < changed.size(); ++i)
            values.set (changed.getAllKeys()[i], changed.getAllValues()[i]);

        juce::XmlElement doc ("PROPERTIES");
        for (int i = 0; i < values.size(); ++i)
        {
            auto* e = doc.createNewChildElement ("VALUE");
            e->setAttribute ("name", values.getAllKeys()[i]);
            e->setAttribute ("val", values.getAllValues()[i]);
        }
        return platform::UserFileChange::write (doc.toString());
    });
}
} // namespace

juce::File SynthGraphComponent::lastSelectionFile()
{
    // Where the framework keeps such a file on the desktop systems it was made for: a folder of its
    // own in the user's application-data folder.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("LumivarexSynthesizer")
        .getChildFile ("LumivarexSynthesizer.xml");
}

// There are three outcomes: a missing file gives an empty set, which is the normal first start; a
// readable one gives its values; an unreadable or malformed one is reported and gives nullopt. The
// constructor treats the last as having nothing to copy.
std::optional<juce::StringPairArray> SynthGraphComponent::readLastSelection()
{
    const auto file = selectionFile();
    if (! file.path.exists())
        return juce::StringPairArray();
    juce::String whyNot;
    juce::MemoryBlock bytes;
    std::unique_ptr<juce::XmlElement> doc;
    // A failed read leaves `doc` null with the read error as the reason, so both kinds of failure
    // meet in the one null check below.
    if (const auto read = platform::readFileBytes (file.path, bytes, file.maxBytes); read.failed())
        whyNot = read.getErrorMessage();
    else
        doc = selectionDocument (static_cast<const char*> (bytes.getData()), bytes.getSize(), whyNot);
    if (doc == nullptr)
    {
        platform::reportDamagedUserFile (file, whyNot);
        return std::nullopt;
    }
    return propertyValues (*doc);
}

SynthGraphComponent::SynthGraphComponent (SynthProcessor& p, juce::AudioProcessorValueTreeState& params)
    : processor (p),
      parameters (params),
      saveButton ("Save", icons::save, true, false),
      newButton ("New", icons::newPreset, false, false),
      duplicateButton ("Duplicate", icons::duplicate, false, false),
      deleteButton ("Delete", icons::deletePreset, false, false),
      newBankButton ("New Bank", icons::newBank, false, false),
      undoButton ("Undo", icons::undo, false, false),
      redoButton ("Redo", icons::redo, false, false),
      restoreFactoryButton ("Restore Factory Presets", icons::restoreFactory, false, false)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "LumivarexSynthesizer";
    options.filenameSuffix = ".xml";
    options.folderName = "LumivarexSynthesizer";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    // Written by saveLastSelection through the plug-in's own writer (see writeProperties).
    options.doNotSave = true;
    // A negative delay keeps the setValue() calls below from starting a save timer. The object
    // serves as an in-memory store: restoreLastSelection() reads from it, and saveLastSelection()
    // updates it next to the real file.
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    // Given no file, the framework reads nothing itself: the values come from the checked reader.
    propertiesFile = std::make_unique<juce::PropertiesFile> (juce::File(), options);
    if (const auto values = readLastSelection())
    {
        for (int i = 0; i < values->size(); ++i)
            propertiesFile->setValue (values->getAllKeys()[i], values->getAllValues()[i]);
    }

    addAndMakeVisible (viewport);
    // The false keeps ownership here: `content` is a member, and the viewport must not delete it.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, true, false, false);

    masterVolumeKnob.attachToParameter (parameters, "master_volume");
    // The knob and the scope below are given addresses inside the processor's engine. They stay
    // valid because a plug-in's editor is destroyed before its processor.
    masterVolumeKnob.setMidiLearnTarget (&processor.engine().midiMappings, "master_volume");
    addAndMakeVisible (masterVolumeKnob);

    addOscillatorButton.onClick = [this] { addOscillator(); };
    colourButton (addOscillatorButton, palette::accent);
    content.addAndMakeVisible (addOscillatorButton);
    barLabel (masterLabel, "Master");
    content.addAndMakeVisible (masterLabel);
    fillTypeBox (masterTypeBox, isMasterSlotType);
    content.addAndMakeVisible (masterTypeBox);
    masterAddButton.onClick = [this] { addMasterSlot (masterTypeBox.getSelectedId()); };
    colourButton (masterAddButton, palette::secondaryText);
    content.addAndMakeVisible (masterAddButton);

    outputScope.setSource (&processor.engine().outputScope);
    addAndMakeVisible (outputScope);

    buildPresetBar();
    // If the model names a preset the database still has, this sets currentPresetId, and
    // restoreLastSelection() then finds nothing to do when the timer fires. It runs after
    // buildPresetBar(), which has created the boxes' handlers and first contents.
    showPlayingPreset();
    rebuildOscillatorRows();
    updateAddOscillatorButton();

    processor.undoManager.addChangeListener (this);
    // A state the host restores (a project opened, the host's own preset) replaces the chains and
    // the rack under the rows; they are built again. Called on the restoring thread: it only posts.
    processor.onStateRestored = [safe = juce::Component::SafePointer<SynthGraphComponent> (this)]
    {
        juce::MessageManager::callAsync ([safe]
                                         {
                                             if (auto* graph = safe.getComponent())
                                                 graph->rebuildAfterEdit();
                                         });
    };

    // The time is taken just before the timer starts, so timerCallback() can tell how much of the
    // delay has really passed.
    openedAtMs = juce::Time::getMillisecondCounterHiRes();
    startTimer (restoreDelayMs);
}

SynthGraphComponent::~SynthGraphComponent()
{
    // Both ways the processor can call back into this object are cut first, so that no rebuild or
    // button update is requested while the parts below are taken down.
    processor.undoManager.removeChangeListener (this);
    processor.onStateRestored = nullptr;
    stopTimer();

    clearRows();
    viewport.setViewedComponent (nullptr, false);

    // This comes last in the body and before the members go: `scopeTapBuffers` is freed once the
    // body ends, and by then no chain may point into it.
    detachScopeTaps();
}

//==============================================================================
void SynthGraphComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::surface));
    g.setColour (juce::Colour (palette::surface));
    g.fillRect (0, 0, getWidth(), barHeight);
    g.setColour (juce::Colour (0x40b8bfcc));
    g.fillRect (0, barHeight, getWidth(), 1);
}

// Places the bar's controls at fixed positions and lets the rest follow the window. At the default
// 1120 by 720, the viewport covers y 98 to 628 and the scope y 632 to 714. The rows are laid out
// again too, because the content's width depends on this component's width.
void SynthGraphComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    bankLabel.setBounds (8, 40, 44, 16);
    bankBox.setBounds (54, 35, 130, 26);
    presetLabel.setBounds (188, 40, 48, 16);
    presetBox.setBounds (238, 35, 160, 26);

    // Four 30-pixel buttons in steps of 34 start at 406, 440, 474 and 508, and so end at 538. The
    // buttons after them have fixed positions, so a fifth one in this loop would run into New Bank
    // at 550.
    int x = 406;
    for (auto* button : { &saveButton, &newButton, &duplicateButton, &deleteButton })
    {
        button->setBounds (x, 33, 30, 30);
        x += 34;
    }
    newBankButton.setBounds (550, 33, 30, 30);
    undoButton.setBounds (592, 33, 30, 30);
    redoButton.setBounds (626, 33, 30, 30);
    restoreFactoryButton.setBounds (668, 33, 30, 30);
    // The label ends at w - 86, eight pixels before the master knob at w - 78. The lower bound
    // keeps the width from going negative in a very narrow component.
    statusLabel.setBounds (54, 68, std::max (w - 140, 0), 20);

    masterVolumeKnob.setBounds (w - 78, 4, 72, 88);
    viewport.setBounds (0, 98, w, std::max (h - 190, 60));
    outputScope.setBounds (12, h - 88, std::max (w - 24, 0), 82);

    layoutRows();
}

//==============================================================================
PresetDatabase* SynthGraphComponent::database() const
{
    return processor.getPresetLibrary().getPresetDatabase();
}

std::vector<PresetInfo> SynthGraphComponent::listCurrentBank() const
{
    auto* db = database();
    return db != nullptr ? db->listPresetsInBank (currentBankId) : std::vector<PresetInfo> {};
}

// Returns the index into presetEntries, or -1. Callers add 2 to turn it into the preset box's item
// id.
int SynthGraphComponent::presetPosition (int64_t presetId) const
{
    for (size_t k = 0; k < presetEntries.size(); ++k)
        if (presetEntries[k].id == presetId)
            return (int) k;
    return -1;
}

// Loads the preset's file into the processor and nothing more: rebuilding the rows and recording
// the preset as current are left to the caller. The preset is looked for in the bank now shown, so
// currentBankId has to be set first; one from another bank gives false.
bool SynthGraphComponent::loadPreset (int64_t presetId)
{
    for (const auto& preset : listCurrentBank())
    {
        if (preset.id != presetId)
            continue;
        if (const auto missing = missingPresetFileProblem (preset); missing.isNotEmpty())
        {
            showStatus ("Could not load " + describePreset (preset) + ": " + missing);
            return false;
        }
        if (loadPresetFile (processor, preset.filePath) != lpresetLoaded)
            return false;
        // Done only after the file has loaded, so a preset that failed to load leaves the database
        // entry as it was.
        if (auto* db = database())
            db->takeTagsFromFile (presetId);
        return true;
    }
    return false;
}

void SynthGraphComponent::buildPresetBar()
{
    barLabel (bankLabel, "Bank");
    addAndMakeVisible (bankLabel);
    bankBox.setWantsKeyboardFocus (false);
    bankBox.onChange = [this] { onBankChosen(); };
    addAndMakeVisible (bankBox);

    barLabel (presetLabel, "Preset");
    addAndMakeVisible (presetLabel);
    presetBox.setWantsKeyboardFocus (false);
    presetBox.onChange = [this] { onPresetChosen(); };
    addAndMakeVisible (presetBox);

    saveButton.onClick = [this] { savePreset(); };
    newButton.onClick = [this] { createNewPreset(); };
    duplicateButton.onClick = [this] { showDuplicatePresetDialog(); };
    deleteButton.onClick = [this] { confirmDeletePreset(); };
    newBankButton.onClick = [this] { showNewBankDialog(); };
    // Undo and redo may change the chains and the master rack: the rows are built again.
    undoButton.onClick = [this]
    {
        processor.undoHistory.undo();
        rebuildAfterEdit();
    };
    redoButton.onClick = [this]
    {
        processor.undoHistory.redo();
        rebuildAfterEdit();
    };
    restoreFactoryButton.onClick = [this] { confirmRestoreFactoryPresets(); };

    for (auto* button : { &saveButton, &newButton, &duplicateButton, &deleteButton, &newBankButton, &undoButton, &redoButton,
                          &restoreFactoryButton })
        addAndMakeVisible (button);

    statusLabel.setFont (juce::Font (12.0f, juce::Font::plain));
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (palette::mutedText));
    addAndMakeVisible (statusLabel);

    // The handlers and boxes are in place by now. Filling the lists sends no notifications, so
    // opening the editor does not load a preset by itself.
    refreshBankList();
    updateUndoRedoButtons();
}

// Items carry the position of their entry in their id (banks: position + 1, presets: position + 2),
// and the handlers go by the id: an entry without a name has no item, so item positions and entry
// positions part after it.
void SynthGraphComponent::refreshBankList()
{
    std::vector<BankInfo> banks;
    if (auto* db = database())
    {
        banks = db->listBanks();
        // An empty list may mean the database is not open yet, so it is opened and asked once
        // more. If it is still empty, the boxes stay without banks.
        if (banks.empty())
        {
            db->open();
            banks = db->listBanks();
        }
    }

    // Presets whose bank was deleted stay reachable under an entry of their own (bank id 0).
    if (auto* db = database(); db != nullptr && ! db->listPresetsInBank (0).empty())
        banks.push_back ({ 0, noBankName });

    bankEntries.clear();
    bankBox.clear (juce::dontSendNotification);
    for (const auto& bank : banks)
    {
        // The entry is added before its item, so the list's new size is already position + 1. With
        // banks "A", "" and "C", the box holds two items with ids 1 and 3, and id 3 leads back to
        // entry 2, which is "C".
        bankEntries.push_back (bank);
        if (bank.name.isNotEmpty())
            bankBox.addItem (bank.name, (int) bankEntries.size());
    }

    // With no bank at all, currentBankId and the preset list keep what they had.
    if (bankEntries.empty())
        return;

    // The first item need not belong to the first entry: if entry 0 has no name, the first item
    // has id 2 and entry 1 becomes the current bank. Without any named bank, id 1 falls back to
    // entry 0.
    const int firstItemId = bankBox.getNumItems() > 0 ? bankBox.getItemId (0) : 1;
    bankBox.setSelectedId (firstItemId, juce::dontSendNotification);
    currentBankId = bankEntries[(size_t) firstItemId - 1].id;
    refreshPresetList();
}

// Fills the preset box from the current bank and leaves the placeholder chosen. currentPresetId is
// not touched, so a caller that wants the playing preset shown again uses
// refreshPresetListKeepingChoice().
void SynthGraphComponent::refreshPresetList()
{
    const auto presets = listCurrentBank();

    presetEntries.clear();
    presetBox.clear (juce::dontSendNotification);
    presetBox.addItem (presetPlaceholder, placeholderItemId);
    for (const auto& preset : presets)
    {
        presetEntries.push_back ({ preset.id, preset.name });
        // A preset whose file was removed by hand is shown as such, until it is deleted.
        if (preset.name.isNotEmpty())
            presetBox.addItem (preset.fileMissing ? preset.name + " (file missing)" : preset.name, (int) presetEntries.size() + 1);
    }
    presetBox.setSelectedId (placeholderItemId, juce::dontSendNotification);
}

void SynthGraphComponent::refreshPresetListKeepingChoice()
{
    refreshPresetList();
    // -1 means the current preset is not in this bank, or that none is current; the placeholder
    // set by the refresh then stays.
    const int position = presetPosition (currentPresetId);
    if (position >= 0)
        presetBox.setSelectedId (position + 2, juce::dontSendNotification);
}

void SynthGraphComponent::onBankChosen()
{
    const int position = bankBox.getSelectedId() - 1;
    if (position < 0 || position >= (int) bankEntries.size())
        return;
    currentBankId = bankEntries[(size_t) position].id;
    // The preset playing stays chosen where its bank is shown; elsewhere nothing is chosen, so
    // Save and Delete act on no preset the box does not show.
    refreshPresetListKeepingChoice();
}

// The preset the box shows, which can differ from currentPresetId, the one last made current.
// After a switch to another bank the playing preset is still current, but this gives -1, and Save
// then asks for a new name instead of overwriting it.
int64_t SynthGraphComponent::chosenPresetId() const
{
    const int position = presetBox.getSelectedId() - 2;
    return position >= 0 && position < (int) presetEntries.size() ? presetEntries[(size_t) position].id : -1;
}

juce::String SynthGraphComponent::bankNameOf (int64_t bankId) const
{
    for (const auto& entry : bankEntries)
        if (entry.id == bankId)
            return entry.name;
    // Reached when the bank is not among the listed entries. Ids of 0 or less stand for presets
    // without a bank; any other unlisted id gives an empty name.
    return bankId <= 0 ? juce::String (noBankName) : juce::String();
}

juce::String SynthGraphComponent::describePreset (const PresetInfo& preset) const
{
    return "\"" + preset.name + "\" of bank \"" + bankNameOf (preset.bankId) + "\"";
}

void SynthGraphComponent::onPresetChosen()
{
    // The placeholder is not a preset: choosing it gives a position outside the entries, and the
    // sound that plays is left alone.
    const int position = presetBox.getSelectedId() - 2;
    if (position < 0 || position >= (int) presetEntries.size())
        return;

    currentPresetId = presetEntries[(size_t) position].id;
    if (loadPreset (currentPresetId))
    {
        rebuildOscillatorRows();
        resized();
        // After a successful load the choice goes to the model and to the remembered selection in
        // one call. A failed load skips this, so the model and the file keep the earlier preset.
        makeCurrent (currentPresetId);
    }
    updateUndoRedoButtons();
}

// Runs once, from the timer. It puts the remembered bank and preset back into the bar and loads
// the preset, unless something is already current by then, such as the playing preset or one the
// user picked during the delay.
void SynthGraphComponent::restoreLastSelection()
{
    // The bar shows the preset that plays: nothing else is loaded over it.
    if (propertiesFile == nullptr || currentPresetId >= 0)
        return;

    const auto storedId = [this] (const char* key)
    {
        const auto v = platform::readStoredValue (propertiesFile->getValue (key, "-1"), key).value_or (-1.0);
        // The range test comes before the cast, because converting a non-finite or too large
        // double to an integer is undefined. 1.0e15 is below 2^53, about 9.0e15, so a double holds
        // each whole number in this range exactly. Anything else becomes -1, meaning nothing is
        // remembered.
        return std::isfinite (v) && std::abs (v) < 1.0e15 ? (int64_t) v : int64_t { -1 };
    };
    const auto bankId = storedId ("lastBankId");
    const auto presetId = storedId ("lastPresetId");
    if (bankId < 0 || presetId < 0)
        return;

    // The stored bank's presets are listed before the preset is looked up, so a preset of any
    // bank comes back, not only one of the bank shown first.
    for (size_t k = 0; k < bankEntries.size(); ++k)
    {
        if (bankEntries[k].id == bankId)
        {
            bankBox.setSelectedId ((int) k + 1, juce::dontSendNotification);
            currentBankId = bankId;
            refreshPresetList();
            break;
        }
    }

    const int position = presetPosition (presetId);
    // The remembered preset has gone, or its bank is no longer listed. The bar stays on the bank
    // shown and no sound is replaced.
    if (position < 0)
    {
        updateUndoRedoButtons();
        return;
    }

    currentPresetId = presetId;
    presetBox.setSelectedId (position + 2, juce::dontSendNotification);
    if (loadPreset (presetId))
        processor.model().setCurrentPresetId (presetId);
    rebuildOscillatorRows();
    resized();
    updateUndoRedoButtons();
}

// Keeps the in-memory copy and the file in step. Just these two keys are handed to the file
// writer, which merges them with whatever else the file holds.
void SynthGraphComponent::saveLastSelection()
{
    if (propertiesFile == nullptr)
        return;
    propertiesFile->setValue ("lastBankId", juce::String (currentBankId));
    propertiesFile->setValue ("lastPresetId", juce::String (currentPresetId));
    juce::StringPairArray changed;
    changed.set ("lastBankId", juce::String (currentBankId));
    changed.set ("lastPresetId", juce::String (currentPresetId));
    writeProperties (changed);
}

void SynthGraphComponent::updateUndoRedoButtons()
{
    // Each says what it would take back or do again; with nothing to do, just its name.
    const auto& history = processor.undoHistory;
    const auto say = [] (const char* verb, bool can, const juce::String& name)
    {
        // With an entry named "Add node" the tooltip reads "Undo Add node"; an entry without a
        // name gives "Undo the last change", and an empty history gives "Undo".
        return can ? juce::String (verb) + " " + (name.isNotEmpty() ? name : juce::String ("the last change")) : juce::String (verb);
    };
    // Every value a host automates is recorded: a button is drawn again only when it turns on or off.
    const auto show = [] (IconButton& button, bool can)
    {
        if (button.active != can)
        {
            button.active = can;
            button.repaint();
        }
    };
    show (undoButton, history.canUndo());
    show (redoButton, history.canRedo());
    undoButton.setTooltip (say ("Undo", undoButton.active, history.getUndoDescription()));
    redoButton.setTooltip (say ("Redo", redoButton.active, history.getRedoDescription()));
}

// Change broadcasts from the undo manager arrive later on the message thread, with several changes
// in a burst joined into one call. Direct edits therefore update the buttons themselves in
// rebuildAfterEdit() and do not wait for this.
void SynthGraphComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateUndoRedoButtons();
}

void SynthGraphComponent::timerCallback()
{
    // The framework's timers can fire early after the message thread was busy for a while.
    const int remainingMs = (int) std::ceil (openedAtMs + restoreDelayMs - juce::Time::getMillisecondCounterHiRes());
    if (remainingMs > 0)
    {
        startTimer (remainingMs);
        return;
    }
    stopTimer();
    restoreLastSelection();
}

//==============================================================================
void SynthGraphComponent::showNameDialog (const juce::String& title, const juce::String& message, const juce::String& initialName,
                                          const juce::String& okText, const juce::String& nameIfBlank,
                                          std::function<void (const juce::String&)> onOk)
{
    auto window = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::NoIcon);
    // What the dialog asks, and why it asks again, for a screen reader as for the eye.
    window->setDescription (message);
    window->setLookAndFeel (&getLookAndFeel());
    window->setColour (juce::AlertWindow::backgroundColourId, juce::Colour (palette::surface));
    window->setColour (juce::AlertWindow::textColourId, juce::Colour (palette::text));
    window->setColour (juce::AlertWindow::outlineColourId, juce::Colour (palette::outline));
    window->addTextEditor ("name", initialName, "Name:");
    if (auto* field = window->getTextEditor ("name"))
    {
        field->setColour (juce::TextEditor::backgroundColourId, juce::Colour (palette::sunken));
        field->setColour (juce::TextEditor::outlineColourId, juce::Colour (palette::outline));
        field->applyColourToAllText (juce::Colour (palette::text));
    }
    window->addButton (okText, 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The window's ownership moves to `dialogs`, and the lambda holds its own copies of what it
    // needs, because this function has returned by the time an answer comes.
    dialogs.open (std::move (window), [nameIfBlank, onOk = std::move (onOk)] (int result, juce::AlertWindow& answered)
    {
        // 1 is the OK button's result from addButton() above; Cancel and Escape give 0.
        if (result != 1)
            return;
        const auto name = answered.getTextEditorContents ("name").trim();
        onOk (name.isNotEmpty() ? name : nameIfBlank);
    });
}

void SynthGraphComponent::savePreset()
{
    // Only the preset the box shows chosen is written over.
    if (const auto chosen = chosenPresetId(); chosen >= 0)
    {
        auto* db = database();
        const auto preset = db != nullptr ? db->getPreset (chosen) : PresetInfo {};
        // A factory preset stays as it came: the sound is saved as a copy under a name of its own.
        if (isFactoryPreset (preset))
        {
            showSaveAsDialog (LibraryName::withSuffix (preset.name, " Copy"));
            return;
        }

        // The id test covers a preset that has gone from the database since the box was filled:
        // getPreset() then gives no usable entry, and nothing is overwritten. The tests run in
        // order, so a null database is never used.
        const bool saved = db != nullptr && preset.id > 0 && db->overwritePreset (chosen, processor);
        if (saved)
            makeCurrent (chosen);
        refreshPresetListKeepingChoice();
        showStatus ((saved ? "Saved " : "Could not save ") + describePreset (preset));
        return;
    }

    showSaveAsDialog (newPresetName);
}

void SynthGraphComponent::showSaveAsDialog (const juce::String& initialName)
{
    askPresetName ("Save Preset", "Enter a name for this preset:", initialName, "Save", newPresetName,
                   [this] (const LibraryName& name) { storeNewPreset (name); });
}

// Repeats the name dialog until the name passes both checks, then calls `onFreeName` once. Each
// round hands title, texts and callback on to the next, so a caller sees one question however
// often the user has to try. Cancelling any round ends it without a call.
void SynthGraphComponent::askPresetName (const juce::String& title, const juce::String& message, const juce::String& initialName,
                                         const juce::String& okText, const juce::String& nameIfBlank,
                                         std::function<void (const LibraryName&)> onFreeName)
{
    showNameDialog (title, message, initialName, okText, nameIfBlank, [this, title, okText, nameIfBlank, onFreeName] (const juce::String& typed)
    {
        auto* db = database();
        if (db == nullptr)
            return;
        // The library's one rule first, with its reason.
        const auto [name, problem] = checkLibraryName (typed);
        if (problem.isNotEmpty())
        {
            // The typed text is offered again unchanged, so the user can mend it instead of
            // starting over.
            askPresetName (title, "The name cannot be used: " + problem + ". Choose another name:", typed, okText, nameIfBlank, onFreeName);
            return;
        }
        // Only a preset of this very name is in the way: one whose name maps to the same file
        // name keeps its file, and the save gets a free one.
        const auto taken = db->findPresetByName (SynthProcessor::pluginKind, name);
        if (taken.id > 0)
        {
            // Asked again: a save under a taken name would replace that preset without a word.
            askPresetName (title, isFactoryPreset (taken) ? "\"" + taken.name + "\" is a factory preset. Choose another name:"
                                                          : "A preset named " + describePreset (taken) + " exists. Choose another name:",
                           LibraryName::withSuffix (name, " 2"), okText, nameIfBlank, onFreeName);
            return;
        }
        onFreeName (name);
    });
}

// Saves the sound playing as a new preset. The name has to have passed askPresetName() before,
// since taken names are not checked again here.
void SynthGraphComponent::storeNewPreset (const LibraryName& name)
{
    auto* db = database();
    if (db == nullptr)
        return;
    const auto bank = bankForSaving (*db, name, currentBankId, currentPresetId);
    if (! db->savePreset (processor, name, {}, {}, {}, SynthProcessor::pluginKind, bank))
    {
        showStatus ("Could not save \"" + name.toString() + "\"");
        return;
    }
    // savePreset() tells only whether it worked, so the new entry's id is looked up by the name it
    // was just saved under.
    showMadePreset (db->findPresetByName (SynthProcessor::pluginKind, name).id, "Saved");
}

// Shared ending of save, new and duplicate: the bar turns to the bank the preset landed in, which
// may differ from the one shown before, and the preset becomes current. Nothing is loaded here.
void SynthGraphComponent::showMadePreset (int64_t presetId, const juce::String& verb)
{
    auto* db = database();
    const auto preset = db != nullptr ? db->getPreset (presetId) : PresetInfo {};
    if (preset.id <= 0)
        return;
    showPresetInBar (preset.bankId, preset.id);
    makeCurrent (preset.id);

    showStatus (verb + " \"" + preset.name + "\" in bank \"" + bankNameOf (preset.bankId) + "\"");
}

void SynthGraphComponent::showPresetInBar (int64_t bankId, int64_t presetId)
{
    // The bank list is read again first, because saving may have added a bank. The refresh falls
    // back to the first bank, so the right one is chosen again in the loop.
    refreshBankList();
    for (size_t k = 0; k < bankEntries.size(); ++k)
    {
        if (bankEntries[k].id == bankId)
        {
            bankBox.setSelectedId ((int) k + 1, juce::dontSendNotification);
            currentBankId = bankId;
            refreshPresetList();
        }
    }

    const int position = presetPosition (presetId);
    // The preset is not in the bank shown, so currentPresetId keeps its old value and the box
    // stays on the placeholder.
    if (position < 0)
        return;
    presetBox.setSelectedId (position + 2, juce::dontSendNotification);
    currentPresetId = presetId;
}

void SynthGraphComponent::showPlayingPreset()
{
    auto* db = database();
    const auto playing = processor.model().currentPresetId;
    // A model id of 0 or less means the sound came from no preset, so the database is not asked.
    const auto preset = db != nullptr && playing > 0 ? db->getPreset (playing) : PresetInfo {};
    if (preset.id > 0)
        showPresetInBar (preset.bankId, preset.id);
}

void SynthGraphComponent::makeCurrent (int64_t presetId)
{
    currentPresetId = presetId;
    processor.model().setCurrentPresetId (presetId);
    saveLastSelection();
}

void SynthGraphComponent::showStatus (const juce::String& text)
{
    statusLabel.setText (text, juce::dontSendNotification);
}

void SynthGraphComponent::createNewPreset()
{
    // Suggests a name by counting the names in the shown bank that begin with "New Preset". With
    // "New Preset" and "New Preset 2" there, two are counted and "New Preset 3" is suggested. It
    // is just a suggestion: askPresetName() still checks whether the name is taken.
    const auto taken = std::count_if (presetEntries.begin(), presetEntries.end(),
                                      [] (const PresetEntry& e) { return e.name.startsWith (newPresetName); });
    const auto n = taken + 1;
    const juce::String name = n == 1 ? juce::String (newPresetName) : juce::String (newPresetName) + " " + juce::String ((int) n);

    askPresetName ("New Preset", "Name of the new preset:", name, "Create", newPresetName, [this] (const LibraryName& chosen)
    {
        auto* db = database();
        if (db == nullptr)
            return;
        int64_t made = -1;
        {
            // A new sound: nothing of the one before is taken back into it, and its own resets
            // are no step of anyone's.
            EditHistory::Edit recorded (processor.undoHistory);
            // Declared after the edit record, so it ends before it: the chain changes are finished
            // by the time the undo step is closed. Both end with this block, ahead of the rebuild
            // below.
            const ChainEditSession session (processor.model());
            made = makeNewPreset (processor, *db, chosen, bankForSaving (*db, chosen, currentBankId, currentPresetId));
            recorded.closesHistory();
        }
        // Done whether or not the preset could be saved, since making it may already have changed
        // the sound.
        rebuildAfterEdit();
        if (made < 0)
            showStatus ("Could not save \"" + chosen.toString() + "\"");
        else
            showMadePreset (made, "Made");
    });
}

void SynthGraphComponent::confirmRestoreFactoryPresets()
{
    dialogs.ask (juce::MessageBoxIconType::QuestionIcon, "Restore Factory Presets",
                 "Write the factory presets again as they came? Your own presets and the sound playing stay.", "Restore", [this]
                 {
                     auto* db = database();
                     const int restored = db != nullptr ? restoreFactoryPresets (processor, *db) : 0;
                     // The sound is back as it was; the boxes show it afresh.
                     rebuildAfterEdit();
                     refreshPresetListKeepingChoice();
                     showStatus (restored > 0 ? "Factory presets restored" : "The factory presets could not be written");
                 });
}

void SynthGraphComponent::showDuplicatePresetDialog()
{
    auto* db = database();
    // chosenPresetId() may be -1, for which no entry with a positive id is expected. The same test
    // also catches a preset that has since been deleted.
    const auto source = db != nullptr ? db->getPreset (chosenPresetId()) : PresetInfo {};
    if (source.id <= 0)
    {
        showStatus ("Choose the preset to duplicate in the Preset box");
        return;
    }

    const juce::String defaultName = LibraryName::withSuffix (source.name, " Copy");

    // The copy goes where a save of its name would go (never into the "Factory" bank) and is the
    // preset chosen then.
    askPresetName ("Duplicate Preset", "Name for the copy of " + describePreset (source) + ":", defaultName, "Duplicate", defaultName,
                   [this, source = source.id] (const LibraryName& name)
                   {
                       auto* db = database();
                       if (db == nullptr)
                           return;
                       const auto copy = duplicatePresetWithSamples (*db, source, name, bankForNewPreset (*db, currentBankId, source));
                       if (copy < 0)
                           showStatus ("Could not copy to \"" + name.toString() + "\"");
                       else
                           showMadePreset (copy, "Copied to");
                   });
}

void SynthGraphComponent::confirmDeletePreset()
{
    // Only the preset the box shows chosen is deleted, and the question names it and its bank.
    auto* db = database();
    const auto preset = db != nullptr ? db->getPreset (chosenPresetId()) : PresetInfo {};
    if (preset.id <= 0)
    {
        showStatus ("Choose the preset to delete in the Preset box");
        return;
    }
    const auto described = describePreset (preset);
    if (isFactoryPreset (preset))
    {
        showStatus (described + ": " + factoryDeleteRefusal);
        return;
    }

    // The id and the description are copied when the question is asked. If another preset is
    // chosen while it is open, the one named in the question is still the one deleted.
    dialogs.ask (juce::MessageBoxIconType::WarningIcon, "Delete Preset", "Delete " + described + "?", "Delete", [this, id = preset.id, described]
    {
        auto& model = processor.model();
        auto* db = database();
        const bool deleted = db != nullptr && deletePresetWithSamples (model, *db, id);
        // The model and the editor each keep a current preset id, and both are cleared where they
        // name the deleted preset. The refresh below then finds no position for -1 and shows the
        // placeholder.
        if (deleted && model.currentPresetId == id)
            model.setCurrentPresetId (-1);
        if (deleted && currentPresetId == id)
            currentPresetId = -1;
        refreshPresetListKeepingChoice();
        showStatus ((deleted ? "Deleted " : "Could not delete ") + described);
    });
}

void SynthGraphComponent::showNewBankDialog()
{
    showBankNameDialog ("Enter bank name:", "My Bank");
}

void SynthGraphComponent::showBankNameDialog (const juce::String& message, const juce::String& initialName)
{
    showNameDialog ("New Bank", message, initialName, "Create", "New Bank", [this] (const juce::String& typed)
    {
        auto* db = database();
        if (db == nullptr)
            return;
        // The name rule and a bank of that name are asked about again, with the reason.
        const auto [name, problem] = checkLibraryName (typed);
        // The database is asked only about a name that passed the name rule. A taken "My Bank"
        // brings the dialog back with "My Bank 2", while a name that broke the rule comes back as
        // typed.
        if (const auto why = problem.isNotEmpty() ? problem : db->bankNameProblem (name); why.isNotEmpty())
        {
            showBankNameDialog ("The name cannot be used: " + why + ". Choose another name:",
                                problem.isEmpty() ? name.toString() + " 2" : typed);
            return;
        }
        const auto id = db->createBank (name);
        if (id <= 0)
        {
            showStatus ("Could not make the bank \"" + name.toString() + "\"");
            return;
        }

        refreshBankList();
        for (size_t k = 0; k < bankEntries.size(); ++k)
            if (bankEntries[k].id == id)
                bankBox.setSelectedId ((int) k + 1, juce::sendNotificationAsync);
    });
}

//==============================================================================
void SynthGraphComponent::clearRows()
{
    for (auto& row : rows)
    {
        content.removeChildComponent (row->oscillatorBox.get());
        for (auto& box : row->nodeBoxes)
            content.removeChildComponent (box.get());
        content.removeChildComponent (row->typeBox.get());
        content.removeChildComponent (row->addButton.get());
    }
    rows.clear();
    for (auto& box : masterBoxes)
        content.removeChildComponent (box.get());
    masterBoxes.clear();
}

// Makes all row components anew from the model. It only creates them: their bounds are set by
// layoutRows(), so callers follow up with resized().
void SynthGraphComponent::rebuildOscillatorRows()
{
    clearRows();

    // The model's count is capped, so a larger stored value cannot lead to rows for oscillators
    // that do not exist.
    const int n = std::min (processor.model().visibleOscCount, numOscillators);
    for (int i = 0; i < n; ++i)
    {
        auto row = std::make_unique<OscillatorRow>();
        row->oscillatorIndex = i;

        row->oscillatorBox = std::make_unique<NodeBox> (processor, parameters, i);
        row->oscillatorBox->onLayoutChanged = [this] { layoutRows(); };
        content.addAndMakeVisible (*row->oscillatorBox);

        const int count = oscillatorChainLength (processor, i);
        for (int j = 0; j < count; ++j)
        {
            // The box refers to its node by oscillator and position, copied into the callback.
            // Removing a node shifts the positions after it, which is why an edit rebuilds all
            // boxes instead of dropping one: the survivors would otherwise act on the wrong node.
            auto box = std::make_unique<NodeBox> (processor, i, j, [this, i, j] (int) { removeChainNode (i, j); });
            box->onLayoutChanged = [this] { layoutRows(); };
            content.addAndMakeVisible (*box);
            row->nodeBoxes.push_back (std::move (box));
        }

        row->typeBox = std::make_unique<juce::ComboBox>();
        fillTypeBox (*row->typeBox, nullptr);
        content.addAndMakeVisible (*row->typeBox);

        row->addButton = std::make_unique<juce::TextButton> ("+ Add");
        colourButton (*row->addButton, palette::secondaryText);
        // The raw pointer to the type box is good for as long as the button, as both belong to the
        // same row and are destroyed together.
        row->addButton->onClick = [this, i, typeBox = row->typeBox.get()]
        {
            // The rows, this button among them, are rebuilt by the call.
            const int itemId = typeBox->getSelectedId();
            addChainNode (i, itemId);
        };
        content.addAndMakeVisible (*row->addButton);

        rows.push_back (std::move (row));
    }

    // The master rack's slots, below the oscillators, with the same controls as chain nodes. The
    // callbacks rebuild the rows, their box among them: they keep the slot numbers apart from it.
    int slots = 0;
    {
        // The lock is held just long enough to read the count, and is released at the end of this
        // block before any component is built.
        const juce::ScopedLock lock (processor.model().getEditLock());
        slots = limitCount (processor.model().masterFxSlots.slotCount, MasterFxSlots::maxSlots);
    }
    for (int slot = 0; slot < slots; ++slot)
    {
        auto box = std::make_unique<NodeBox> (processor, NodeBox::MasterRackSlot { slot },
                                              [this, slot] (int) { removeMasterSlot (slot); },
                                              [this] (int from, int to) { moveMasterSlot (from, to); });
        box->onLayoutChanged = [this] { layoutRows(); };
        content.addAndMakeVisible (*box);
        masterBoxes.push_back (std::move (box));
    }
    const bool room = slots < MasterFxSlots::maxSlots;
    // A full rack hides its add controls. They come back on the next rebuild after a slot is
    // removed.
    masterTypeBox.setVisible (room);
    masterAddButton.setVisible (room);
}

// Places each row from left to right, and the rows from top to bottom, by the height the boxes ask
// for. Boxes call back here when their layout changes, so this moves existing components and never
// creates or destroys any.
void SynthGraphComponent::layoutRows()
{
    int y = 0, right = 0;
    for (auto& row : rows)
    {
        int x = 10, rowHeight = 0;
        if (row->oscillatorBox != nullptr)
        {
            const int h = row->oscillatorBox->preferredHeight();
            row->oscillatorBox->setBounds (10, y, NodeBox::boxWidth, h);
            if (h > 0)
                rowHeight = h;
            // The same 270-pixel step as for the boxes after it, counted from 10. A row with an
            // oscillator and two nodes has boxes at 10, 280 and 550, its type box at 820 and its
            // add button at 1028.
            x = 280;
        }
        for (auto& box : row->nodeBoxes)
        {
            const int h = box->preferredHeight();
            box->setBounds (x, y, NodeBox::boxWidth, h);
            rowHeight = std::max (rowHeight, h);
            x += 270;
        }
        if (row->typeBox != nullptr && row->addButton != nullptr)
        {
            // Centres the 26-pixel controls on the row: in a row 200 high they start 87 below its
            // top.
            const int cy = y + (rowHeight - 26) / 2;
            row->typeBox->setBounds (x, cy, 204, 26);
            row->addButton->setBounds (x + 208, cy, 52, 26);
            x += 270;
        }
        right = std::max (right, x);
        // A row takes at least 30 pixels plus a gap of 10, so a row whose boxes are all lower
        // still has room for its add controls.
        y += std::max (rowHeight, 30) + 10;
    }

    addOscillatorButton.setBounds (10, y, 180, 30);

    // The master row, laid out as an oscillator row without its oscillator box.
    y += 40;
    masterLabel.setBounds (10, y, 200, 20);
    y += 24;
    int x = 10, rowHeight = 0;
    for (auto& box : masterBoxes)
    {
        const int h = box->preferredHeight();
        box->setBounds (x, y, NodeBox::boxWidth, h);
        rowHeight = std::max (rowHeight, h);
        x += 270;
    }
    const int cy = y + (std::max (rowHeight, 30) - 26) / 2;
    masterTypeBox.setBounds (x, cy, 204, 26);
    masterAddButton.setBounds (x + 208, cy, 52, 26);
    right = std::max (right, x + 270);
    const int bottom = y + std::max (rowHeight, 30) + 18;
    // The viewport scrolls by moving this component, so its present position is passed back in.
    // Setting it to 0, 0 would throw the user to the top left after each edit or layout change.
    content.setBounds (content.getX(), content.getY(), std::max (getWidth(), right + 10) + 8, bottom);
}

void SynthGraphComponent::updateAddOscillatorButton()
{
    const bool room = processor.model().visibleOscCount < numOscillators;
    addOscillatorButton.setEnabled (room);
    addOscillatorButton.setVisible (room);
}

// Each of the rows' edits is one step of the undo history, however many parts of the patch it
// changes; the rows and the buttons show it once it is recorded.
void SynthGraphComponent::makeEdit (const std::function<bool()>& edit)
{
    bool changed = false;
    {
        const EditHistory::Edit recorded (processor.undoHistory);
        changed = edit();
    }
    if (changed)
        rebuildAfterEdit();
}

void SynthGraphComponent::addOscillator()
{
    makeEdit ([this]
    {
        // The count of shown oscillators is also the zero-based index of the next one. With two
        // shown, n is 2: oscillator index 2 is enabled and wired, and its level parameter is
        // "osc_3_level", since parameter names count from one.
        const int n = processor.model().visibleOscCount;
        if (n >= numOscillators)
            return false;

        processor.model().visibleOscCount = std::clamp (n + 1, 0, numOscillators);
        processor.model().setOscEnabled (n, true);
        wireShownOscillator (processor, n);

        if (auto* level = parameters.getParameter ("osc_" + juce::String (n + 1) + "_level"))
            if (level->getValue() < 0.001f)
                level->setValueNotifyingHost (level->convertTo0to1 (0.7f));
        return true;
    });
}

void SynthGraphComponent::addChainNode (int oscIndex, int itemId)
{
    const int type = typeOfItem (itemId);
    if (type < 0 || oscIndex < 0 || oscIndex >= numOscillators)
        return;

    if (type == NodeType::Drums)
    {
        // A drum kit comes as the page makes it: the Drums node with its own mix, which feeds the
        // output; the series before it keeps sounding.
        makeEdit ([this, oscIndex]
        {
            const ChainEditSession session (processor.model(), { NodeType::Drums, NodeType::Gain });
            const int count = oscillatorChainLength (processor, oscIndex);
            const auto last = processor.model().graphModel.getNodePosition (makeChainNodeId (oscIndex, count - 1));
            // The kit goes 380 to the right of the chain's last node, at the same height. If that
            // node has no stored position, it goes to x 420 and a height by oscillator: 40 for
            // index 0, 360 for index 1, 680 for index 2.
            const int drums = last.has_value() ? appendDrumsKit (processor.model(), oscIndex, last->x + 380.0f, last->y)
                                               : appendDrumsKit (processor.model(), oscIndex, 420.0f, 40.0f + 320.0f * (float) oscIndex);
            return drums >= 0;
        });
        return;
    }

    makeEdit ([this, oscIndex, type]
    {
        bool added = false;
        int position = 0;
        editOscillatorChain (processor, oscIndex, [&] (NodeChain& chain)
        {
            const int count = chain.usedNodeCount();
            // A full chain is turned down before anything is written, since `count` would then
            // index past the last record.
            if (count >= NodeChain::maxNodes)
                return false;

            auto& record = chain.nodes[count];
            record = makeNewChainNode (type);
            // A node the memory budget refuses is neither made nor wired (nor given a sample slot).
            chain.nodeCount = count + 1;
            if (! chainEditFitsMemoryBudget (processor.model(), oscIndex, chain))
                return false;
            claimBankSlot (processor.model(), record);

            if (type == NodeType::Oscilloscope)
            {
                // The node record gets a plain pointer, while this component owns the buffer. Each
                // buffer is allocated on its own, so its address stays the same when the vector
                // grows. It is kept even if the node is removed later, and freed when the editor
                // closes, after detachScopeTaps().
                scopeTapBuffers.push_back (std::make_unique<ScopeTapBuffer>());
                record.scopeRing = scopeTapBuffers.back().get();
            }

            chain.nodeCount = count + 1;
            position = count;
            added = true;
            return true;
        }, { type });

        // The connection is made after the chain edit has been applied, because it refers to the
        // new node by its position there. A refused node is not wired and makes the whole edit
        // report no change.
        if (added)
            wireAppendedNode (processor, oscIndex, position);
        return added;
    });
}

void SynthGraphComponent::removeChainNode (int oscIndex, int nodeIndex)
{
    // Also turns down every index when the chain is empty, as its length is then 0.
    if (nodeIndex < 0 || nodeIndex >= oscillatorChainLength (processor, oscIndex))
        return;

    makeEdit ([this, oscIndex, nodeIndex]
    {
        const ChainEditSession session (processor.model());
        // The namespace is needed: inside this class the plain name means the member function
        // being defined, not the free function that edits the model.
        return lumivarex::removeChainNode (processor.model(), oscIndex, nodeIndex);
    });
}

// The one way back from the model to the screen, used after edits, undo, redo and restored states.
// The order matters: the rows must exist before resized() lays them out.
void SynthGraphComponent::rebuildAfterEdit()
{
    rebuildOscillatorRows();
    updateAddOscillatorButton();
    resized();
    updateUndoRedoButtons();
}

void SynthGraphComponent::addMasterSlot (int itemId)
{
    const int type = typeOfItem (itemId);
    if (type < 0)
        return;
    makeEdit ([this, type]
    {
        const ChainEditSession session (processor.model(), { type });
        // The rack functions answer with a text that is empty on success. Anything else counts as
        // no change, so the rows are not rebuilt.
        return addMasterRackSlot (processor.model(), type).isEmpty();
    });
}

void SynthGraphComponent::removeMasterSlot (int slot)
{
    makeEdit ([this, slot]
    {
        const ChainEditSession session (processor.model());
        return removeMasterRackSlot (processor.model(), slot).isEmpty();
    });
}

void SynthGraphComponent::moveMasterSlot (int from, int to)
{
    // Dropping a slot where it was is no edit, and returning here keeps it out of the undo
    // history.
    if (from == to)
        return;
    makeEdit ([this, from, to]
    {
        const ChainEditSession session (processor.model());
        return moveMasterRackSlot (processor.model(), from, to).isEmpty();
    });
}

//==============================================================================
bool SynthGraphComponent::ownsScopeTap (const ScopeTapBuffer* buffer) const noexcept
{
    return std::any_of (scopeTapBuffers.begin(), scopeTapBuffers.end(),
                        [buffer] (const std::unique_ptr<ScopeTapBuffer>& b) { return b.get() == buffer; });
}

void SynthGraphComponent::detachScopeTaps()
{
    if (scopeTapBuffers.empty())
        return;

    // The chains outlive the editor and the audio thread writes through their taps: point them
    // at nothing before the buffers go.
    for (int osc = 0; osc < numOscillators; ++osc)
    {
        editOscillatorChain (processor, osc, [this] (NodeChain& chain)
        {
            bool changed = false;
            // Goes through all records of the chain, not just those in use, so a pointer left in a
            // record beyond the node count is cleared too.
            for (auto& record : chain.nodes)
            {
                if (record.scopeRing != nullptr && ownsScopeTap (record.scopeRing))
                {
                    record.scopeRing = nullptr;
                    changed = true;
                }
            }
            // Reports whether this chain held one of the buffers; a chain without any is passed
            // back as unchanged.
            return changed;
        });
    }

    // Hosts render under the callback lock: once it is free, any block still using the old
    // chains has ended, and later blocks take the new ones before they render.
    const juce::ScopedLock blockEnded (processor.getCallbackLock());
}
} // namespace lumivarex
