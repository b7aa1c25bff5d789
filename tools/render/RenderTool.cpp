// Renders what the synthesiser plays for a list of notes, without a host: a preset (by name from
// the user's library, or a ".lpreset" file) or a saved plug-in state, to a 24-bit WAV file, and
// prints the signal metrics as JSON on standard output.

#include "engine/SynthProcessor.h"
#include "library/PresetDatabase.h"
#include "library/PresetFiles.h"
#include "platform/SystemText.h"
#include "web/JsonValues.h"
#include "web/functions/OfflineRender.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
// Printed on standard output by --help and on standard error by fail(), so a new option needs both
// a line here and a branch in main().
constexpr const char* usage =
    "usage: lumivarex_render [--preset NAME|FILE.lpreset | --state FILE] [--midi JSON|@FILE]\n"
    "                        [--seconds S] [--sample-rate HZ] [--block-size N] [--input-tone-hz HZ]\n"
    "                        [--out FILE.wav]\n"
    "Without --preset or --state the synthesiser renders what it starts with (the last session's\n"
    "preset, else \"Simple Sine\"). --midi is a list of {\"atMs\", \"type\" (\"noteOn\"|\"noteOff\"),\n"
    "\"midi\", \"velocity\"}; the default holds note 60 from the start. Without --out the file goes to\n"
    "the renders folder in the user's Lumivarex documents folder.\n";

// Returns the exit code 1 so that main() can end with "return fail (...)". Writing to standard
// error keeps standard output free for the JSON.
int fail (const juce::String& message)
{
    std::cerr << message << "\n\n" << usage;
    return 1;
}

// A relative path is the one the user typed here, so it is taken against this working folder.
juce::File fileArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Returns an empty string on success, otherwise the message for fail(). A state file takes
// precedence over a preset; with neither, the synthesiser is left as it was constructed.
juce::String loadSound (lumivarex::SynthProcessor& synth, const juce::String& preset, const juce::String& stateFile)
{
    if (stateFile.isNotEmpty())
    {
        juce::MemoryBlock state;
        if (! fileArgument (stateFile).loadFileAsData (state) || state.isEmpty())
            return "cannot read state file: " + stateFile;
        synth.setStateInformation (state.getData(), (int) state.getSize());
        // The state's samples decode in the background; an offline render waits for them.
        synth.model().sampleLoader.waitUntilIdle (120000);
        return {};
    }
    if (preset.isEmpty())
        return {};

    // The argument is tried as a file first, so a file in the working folder hides a library
    // preset of the same name. A folder of that name does not count.
    auto file = fileArgument (preset);
    if (! file.existsAsFile())
    {
        auto* database = synth.getPresetLibrary().getPresetDatabase();
        // Without a database the list is empty, so the lookup below ends in the ordinary "no
        // preset" message.
        const auto rows = database != nullptr ? database->listPresetsForPlugin (lumivarex::SynthProcessor::pluginKind)
                                              : std::vector<lumivarex::PresetInfo>();
        // The name must match exactly; if several rows share it, the first one wins.
        const auto row = std::find_if (rows.begin(), rows.end(), [&] (const auto& r) { return r.name == preset; });
        if (row == rows.end())
            return "no preset file or library preset named: " + preset;
        file = juce::File (row->filePath);
    }
    if (lumivarex::loadPresetFile (synth, file.getFullPathName()) != lumivarex::lpresetLoaded)
        return "cannot load preset: " + file.getFullPathName();
    synth.model().sampleLoader.waitUntilIdle (120000);
    return {};
}
} // namespace

int main (int argc, char** argv)
{
    // Declared before the synthesiser so that it is destroyed after it: JUCE has to stay
    // initialised for the processor's whole life.
    const juce::ScopedJuceInitialiser_GUI juce;

    juce::String preset, stateFile, midi = R"([{"atMs": 0, "type": "noteOn", "midi": 60, "velocity": 100}])";
    std::optional<juce::File> output;   // the person names it: any folder
    // Only "seconds" and "midi" are always set; the other properties exist only if their option
    // was given.
    juce::DynamicObject::Ptr args (new juce::DynamicObject());
    args->setProperty ("seconds", 2.0);

    // Options come in pairs. For "--seconds 3", i is 1 at the option, the value read moves it to
    // 2, and the loop steps to 3 for the next option.
    for (int i = 1; i < argc; ++i)
    {
        const auto option = lumivarex::platform::textFromSystem (argv[i]);
        // Tested before the check for a value, because help takes none and would otherwise fail as
        // the last argument.
        if (option == "--help" || option == "-h")
        {
            std::cout << usage;
            return 0;
        }
        if (i + 1 >= argc)
            return fail ("missing value after " + option);
        const auto value = lumivarex::platform::textFromSystem (argv[++i]);

        if (option == "--preset")
            preset = value;
        else if (option == "--state")
            stateFile = value;
        else if (option == "--midi")
            midi = value.startsWithChar ('@') ? fileArgument (value.substring (1)).loadFileAsString() : value;
        else if (option == "--seconds")
            args->setProperty ("seconds", value.getDoubleValue());
        else if (option == "--sample-rate")
            args->setProperty ("sampleRate", value.getDoubleValue());
        else if (option == "--block-size")
            args->setProperty ("blockSize", value.getIntValue());
        else if (option == "--input-tone-hz")
            args->setProperty ("inputToneHz", value.getDoubleValue());
        else if (option == "--out")
            output = fileArgument (value);
        else
            return fail ("unknown option " + option);
    }

    // The default, inline text and file contents are all checked here. An unreadable @FILE gives
    // an empty string, which does not parse to an array and so fails too.
    const auto notes = juce::JSON::parse (midi);
    if (! notes.isArray())
        return fail ("--midi is not a JSON list");
    args->setProperty ("midi", notes);

    // Megabytes of fixed-size records: the synthesiser lives on the heap.
    const auto synth = std::make_unique<lumivarex::SynthProcessor>();
    if (const auto error = loadSound (*synth, preset, stateFile); error.isNotEmpty())
        return fail (error);

    // A reply without "ok" counts as a failure.
    const auto reply = lumivarex::renderAudio (*synth, args.get(), output);
    if (! (bool) reply.getProperty ("ok", false))
        return fail (reply.getProperty ("error", {}).toString());

    std::cout << juce::JSON::toString (reply.getProperty ("data", {}), false) << std::endl;
    return 0;
}
