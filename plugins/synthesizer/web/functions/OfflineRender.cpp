/*
 * Renders notes, and if asked a test tone, through a second processor that carries the live one's
 * state, then writes a WAV file and replies with its path and signal metrics. renderAudio checks
 * the request, settles the output file, parses the notes and copies the state before it builds the
 * second processor. renderOffline then drives that processor block by block, and the processor is
 * freed before the file is written. The live processor is only read, so the render's notes and
 * settings do not reach it.
 */
#include "web/functions/OfflineRender.h"

#include "engine/SynthProcessor.h"
#include "platform/FileWriting.h"
#include "platform/UserFolders.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/functions/SignalMetrics.h"
#include "web/functions/WavWriting.h"


#include <algorithm>
#include <cmath>
#include <memory>

namespace lumivarex
{
namespace
{
constexpr double defaultSampleRate = 48000.0;
constexpr int defaultBlockSize = 512;
constexpr double toneLevel = 0.5;

// Beyond these the engine's buffers or the render itself would not fit in memory; the metrics'
// 100 ms window needs more than 5 Hz to hold a sample.
constexpr double minSampleRate = 5.0;
constexpr double maxSampleRate = 768000.0;
constexpr int maxBlockSize = 65536;
// The stereo float result alone takes 256 MiB at this length (2^25 frames of 2 channels of 4
// bytes).
constexpr double maxFrames = 33554432.0; // 2^25: about 11.6 minutes at 48 kHz

juce::MidiMessage toMidiMessage (const TestMidiEvent& event)
{
    return juce::MidiMessage (event.message[0], event.message[1], event.message[2]);
}


} // namespace

// Gives no file when the path is refused. The walk up the folders also refuses at a root, which
// gives it an end even if it never meets the documents folder.
std::optional<juce::File> renderFileFor (const juce::String& wavPath)
{
    const auto folder = getRenderFolder();
    // Checked on the text, before juce::File resolves the dots away. Just a whole ".." part is
    // refused: "a/../b.wav" fails and "a..b.wav" passes.
    if (juce::StringArray::fromTokens (wavPath, "/", {}).contains (".."))
        return std::nullopt;

    // A plug-in's working folder is the host's; a relative path means the render folder.
    const auto file = wavPath.isEmpty() ? folder.getChildFile ("pw-render-" + juce::Uuid().toDashedString().toLowerCase() + ".wav")
                      : juce::File::isAbsolutePath (wavPath) ? juce::File (wavPath)
                                                             : folder.getChildFile (wavPath);
    // A folder is not a child of itself, so a path that names the render folder is refused too.
    if (! file.isAChildOf (folder))
        return std::nullopt;

    // Nothing on the way down from the documents folder may be a link that leads elsewhere: not
    // the render folder or the folders it lies in, nor the file itself.
    for (auto step = file; step != platform::getDocumentsFolder(); step = step.getParentDirectory())
        if (step.isSymbolicLink() || step.isRoot())
            return std::nullopt;
    return file;
}

juce::AudioBuffer<float> makeTestTone (double frequency, float seconds, double sampleRate)
{
    // At least one frame, even for a length that cuts to 0. The cut can leave the tone a frame
    // shorter than the render, which rounds its length; renderOffline leaves that frame silent.
    const int frames = std::max (1, (int) ((double) seconds * sampleRate));
    juce::AudioBuffer<float> tone (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        // The phase is worked out afresh from i, so no rounding error builds up over a long tone.
        // At 1000 Hz and 48000 frames a second, frame 12 is a quarter turn and gives the peak of
        // 0.5.
        const auto x = (float) (toneLevel * std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / sampleRate));
        tone.setSample (0, i, x);
        tone.setSample (1, i, x);
    }
    return tone;
}

std::optional<TestMidiEvent> parseTestMidiEvent (const juce::var& value)
{
    // A value that is not an object leaves this null, and the fallbacks then make a note-on of
    // note 60 at velocity 100 and 0 ms.
    const auto* object = value.getDynamicObject();
    const auto read = [object] (const char* key, const juce::var& fallback)
    {
        return object != nullptr && object->hasProperty (key) ? object->getProperty (key) : fallback;
    };

    TestMidiEvent event;
    event.atMs = (double) read ("atMs", 0.0);
    const auto type = read ("type", "noteOn").toString();
    // Notes above 127 wrap and are not limited: 130 becomes 2.
    const auto note = (uint8_t) ((int) read ("midi", 60) & 0x7f);

    // The velocity keeps its low 8 bits and is then capped, so 200 gives 127 and 300 gives 44.
    if (type == "noteOn")
        event.message = { 0x90, note, (uint8_t) std::min ((int) read ("velocity", 100) & 0xff, 127) };
    else if (type == "noteOff")
        event.message = { 0x80, note, 0 };
    else
        return std::nullopt;
    return event;
}

std::vector<TestMidiEvent> parseTestMidiEvents (const juce::var& value)
{
    std::vector<TestMidiEvent> events;
    if (const auto* list = value.getArray())
        for (const auto& element : *list)
            if (const auto event = parseTestMidiEvent (element))
                events.push_back (*event);
    // renderOffline goes through the list once with a single index and relies on this order; an
    // event out of order would hold up those behind it.
    std::sort (events.begin(), events.end(), [] (const TestMidiEvent& a, const TestMidiEvent& b) { return a.atMs < b.atMs; });
    return events;
}

juce::AudioBuffer<float> renderOffline (juce::AudioProcessor& processor, const std::vector<TestMidiEvent>& events,
                                        float seconds, double sampleRate, int blockSize,
                                        const juce::AudioBuffer<float>* input)
{
    const int total = (int) std::nearbyint ((double) seconds * sampleRate);
    juce::AudioBuffer<float> result (2, std::max (total, 0));
    result.clear();

    // One buffer carries input and output, so it has room for the larger count. Two is the least,
    // since channels 0 and 1 are read back below even from a mono processor.
    const int channels = std::max ({ 2, processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels() });
    size_t next = 0;

    // The last block may be short: 1000 frames in blocks of 512 run as 512 and 488.
    for (int g = 0; g < total;)
    {
        const int e = std::min (total, g + blockSize);
        const int n = e - g;
        const double startMs = (double) g / sampleRate * 1000.0;
        const double endMs = (double) e / sampleRate * 1000.0;

        juce::MidiBuffer midi;
        // `next` carries over between blocks, so an event is sent once. One that falls exactly on
        // the block's end waits for the next block, and one at or after the end of the render is
        // not sent.
        for (; next < events.size() && events[next].atMs < endMs; ++next)
        {
            // At 48000 with blocks of 512, an event at 15 ms is frame 720, which is position 208
            // of the second block. The limit catches rounding past the end (10.66 ms rounds to 512
            // and is put at 511) and puts times below zero at 0.
            const auto position = std::nearbyint ((events[next].atMs - startMs) / 1000.0 * sampleRate);
            midi.addEvent (toMidiMessage (events[next]), (int) juce::jlimit (0.0, (double) (n - 1), position));
        }

        juce::AudioBuffer<float> block (channels, n);
        block.clear();
        // An input shorter than the render leaves the remaining frames at the silence set above.
        if (input != nullptr && g < input->getNumSamples())
        {
            const int frames = std::min (input->getNumSamples() - g, n);
            const int inputChannels = std::min (input->getNumChannels(), 2);
            for (int ch = 0; ch < inputChannels; ++ch)
                block.copyFrom (ch, 0, *input, ch, g, frames);
            // A mono input goes to both sides.
            if (inputChannels == 1)
                block.copyFrom (1, 0, *input, 0, g, frames);
        }

        processor.processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
            result.copyFrom (ch, g, block, ch, 0, n);
        g = e;
    }
    return result;
}

bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    if (! platform::createParentFolders (file))
        return false;

    // The whole file is made in memory and moved into place as a new file: a hard link planted at
    // the file's name is replaced, and the file it shares its content with stays as it was.
    juce::MemoryBlock wav;
    if (! writePcm24Wav (std::make_unique<juce::MemoryOutputStream> (wav, false), buffer, sampleRate))
        return false;
    return platform::replaceFileContent (file, wav.getData(), wav.getSize()).wasOk();
}

juce::File getRenderFolder()
{
    return platform::getDocumentsFolder().getChildFile ("tasks").getChildFile ("agent-results");
}

NativeReply renderAudio (SynthProcessor& live, const juce::DynamicObject* args, std::optional<juce::File> output)
{
    if (args == nullptr)
        return makeErrorReply ("missing args");

    const auto seconds = readFiniteFloat (args->getProperty ("seconds"), 0.0f);
    const double sampleRate = args->hasProperty ("sampleRate") ? numberOf (args->getProperty ("sampleRate")) : defaultSampleRate;
    // The limits lie one step outside the allowed range, so a bad size stays bad and is refused
    // below: 100000 becomes 65537, not 65536.
    const int blockSize = args->hasProperty ("blockSize") ? readLimitedInt (args->getProperty ("blockSize"), -1, maxBlockSize + 1) : defaultBlockSize;
    const auto wavPath = args->getProperty ("wavPath").toString();

    if (! (seconds > 0.0f))
        return makeErrorReply ("seconds must be > 0");
    // Written as a negated test so that NaN, which fails both comparisons, is refused as well.
    if (! (sampleRate > minSampleRate && sampleRate <= maxSampleRate))
        return makeErrorReply ("sampleRate must be above 5 and at most 768000");
    if (blockSize < 1 || blockSize > maxBlockSize)
        return makeErrorReply ("blockSize must be 1 to 65536");
    // Also keeps the frame counts computed later well within an int.
    if (! ((double) seconds * sampleRate <= maxFrames))
        return makeErrorReply ("seconds too long: at most 33554432 frames");
    // A file given by the caller is used as it is, and "wavPath" is then not looked at.
    if (! output.has_value())
        output = renderFileFor (wavPath);
    if (! output.has_value())
        return makeErrorReply ("wavPath must lie inside the render folder: " + wavPath);

    const auto events = parseTestMidiEvents (args->getProperty ("midi"));

    juce::MemoryBlock state;
    live.getStateInformation (state);

    const double toneHz = args->hasProperty ("inputToneHz") ? numberOf (args->getProperty ("inputToneHz")) : 0.0;

    // Declared outside the block below, as the sound must outlive the processor that made it.
    juce::AudioBuffer<float> rendered;
    {
        auto render = std::make_unique<SynthProcessor>();
        // Comes before the play configuration, which reads the number of input channels that this
        // changes.
        if (toneHz > 0.0)
            render->enableAllBuses();
        render->setPlayConfigDetails (render->getTotalNumInputChannels(), 2, sampleRate, blockSize);
        render->prepareToPlay (sampleRate, blockSize);
        render->setNonRealtime (true);
        render->setStateInformation (state.getData(), (int) state.getSize());
        // The state's samples decode in the background; an offline render waits for them.
        render->model().sampleLoader.waitUntilIdle (120000);

        // Render MIDI counts as host MIDI: the same notes are held back as in the live engine.
        for (size_t note = 0; note < live.engine().suppressedNotes.size(); ++note)
            render->engine().suppressedNotes[note].store (live.engine().suppressedNotes[note].load());
        // Copied before rendering starts, so the setting already holds for the first block.
        render->engine().keyboardNotesEnabled.store (live.engine().keyboardNotesEnabled.load());

        // Without a positive frequency there is no tone, and renderOffline gets a null input. The
        // tone must stay alive through that call, which takes just its address.
        const auto tone = toneHz > 0.0 ? std::optional (makeTestTone (toneHz, seconds, sampleRate)) : std::nullopt;
        rendered = renderOffline (*render, events, seconds, sampleRate, blockSize, tone ? &*tone : nullptr);
        render->releaseResources();
    }

    const auto& file = *output;
    if (! writeWavFile (file, rendered, sampleRate))
        return makeErrorReply ("failed to write wav: " + file.getFullPathName());

    // The metrics are measured on the float buffer, not on the 24-bit samples in the file.
    return makeOkDataReply (makeJsonObject ({ { "wavPath", file.getFullPathName() },
                                              { "metrics", computeSignalMetrics (rendered, sampleRate) } }));
}

NativeReply renderAudioFunction (SynthProcessor& live, const NativeArgs& args)
{
    // Without an argument object this passes null, which renderAudio answers with "missing args".
    return renderAudio (live, firstArgObject (args));
}
} // namespace lumivarex
