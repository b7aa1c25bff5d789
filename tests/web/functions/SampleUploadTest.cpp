// Uploaded samples through the page: strict base64, the size cap, the cleaned name inside the
// record's imports folder, and nothing written when an upload fails.

#include "support/FileSystemFaults.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/SampleFixtures.h"
#include "support/TestEnvironment.h"
#include "web/JsonValues.h"
#include "web/functions/SampleFunctionSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace lumivarex
{
namespace
{
using namespace test;

// Every file below the test home, as relative paths.
juce::StringArray allFilesBelowHome()
{
    juce::StringArray paths;
    for (const auto& f : getTestHome().findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        paths.add (f.getRelativePathFrom (getTestHome()));
    paths.sort (false);
    return paths;
}

juce::String uploadArgs (int nodeIdx, int cellIdx, const juce::String& filename, const juce::String& base64)
{
    return oneLineJson (makeJsonObject ({ { "oscIdx", 0 }, { "nodeIdx", nodeIdx }, { "cellIdx", cellIdx },
                                                 { "filename", filename }, { "dataBase64", base64 } }));
}

class SampleUpload : public FunctionPageTest
{
protected:
    static constexpr int rackNode = 0, instrumentNode = 1, drumsNode = 2;
    juce::String wavBase64;
    juce::StringArray filesBefore;

    // The files written since the set-up, wherever they are.
    juce::StringArray filesBelowHome() const
    {
        auto added = allFilesBelowHome();
        for (const auto& path : filesBefore)
            added.removeString (path);
        return added;
    }

    void SetUp() override
    {
        clearTestHome();
        for (const int type : { 22, 23, 46 })
            ASSERT_TRUE (isOkReply (call ("chainAddNode", "{\"typeId\": " + juce::String (type) + "}")));
        const auto wav = makeAudioFileBytes ({ ".wav", 2, 48000.0, 480, 16 });
        wavBase64 = juce::Base64::toBase64 (wav.getData(), wav.getSize());
        filesBefore = allFilesBelowHome();
    }

    void TearDown() override { clearTestHome(); }

    SampleRack& rack() const { return *synth().model().sampleRackBank.getRack (synth().model().chains[0].nodes[rackNode].sampleRackSlot); }
    SampleInstrument& instrument() const
    {
        return *synth().model().sampleInstrumentBank.getInstrument (synth().model().chains[0].nodes[instrumentNode].sampleInstrumentSlot);
    }

    juce::File importsFolder (const juce::File& unsaved, const NodeUuid& uuid) const
    {
        return unsaved.getChildFile (uuid.toDashedString()).getChildFile ("imported-sounds");
    }
};

// The decoder alone: every length of random bytes comes back exactly; malformed texts and texts
// over the cap leave nothing.
TEST (SampleUploadDecoding, DecodesStandardBase64StrictlyWithinTheCap)
{
    std::mt19937 random (7);
    for (int length = 0; length <= 12; ++length)
    {
        juce::MemoryBlock original ((size_t) length);
        for (int i = 0; i < length; ++i)
            static_cast<uint8_t*> (original.getData())[i] = (uint8_t) random();
        const auto text = juce::Base64::toBase64 (original.getData(), original.getSize());
        juce::MemoryBlock decoded;
        EXPECT_EQ (decodeSampleUpload (text, decoded), UploadDecode::ok) << text;
        EXPECT_EQ (decoded, original) << text;
    }

    const struct
    {
        const char* text;
        UploadDecode expected;
    } cases[] = {
        { "QUJD\nREVG", UploadDecode::malformed },   // a line break
        { "QUJD REVG", UploadDecode::malformed },    // a space
        { "QUJDREV", UploadDecode::malformed },      // not a multiple of four
        { "QU*D", UploadDecode::malformed },         // outside the alphabet
        { "QUJD-EVG", UploadDecode::malformed },     // the URL alphabet
        { "=UJD", UploadDecode::malformed },         // "=" first
        { "Q===", UploadDecode::malformed },         // "=" second
        { "QU=D", UploadDecode::malformed },         // "=" third without a fourth
        { "QQ==QUJD", UploadDecode::malformed },     // padding before the end
        { "QUJD\xc3\xa9", UploadDecode::malformed }, // beyond ASCII
    };
    for (const auto& c : cases)
    {
        juce::MemoryBlock decoded ("junk", 4);
        EXPECT_EQ (decodeSampleUpload (juce::String::fromUTF8 (c.text), decoded), c.expected) << c.text;
        EXPECT_TRUE (decoded.isEmpty()) << c.text;
    }

    // A cap of 5 bytes: 5 decode, 6 do not, whether the text's length tells it or its padding.
    juce::MemoryBlock decoded;
    EXPECT_EQ (decodeSampleUpload ("QUJDREU=", decoded, 5), UploadDecode::ok);
    EXPECT_EQ (decoded.toString(), "ABCDE");
    EXPECT_EQ (decodeSampleUpload ("QUJDREVG", decoded, 5), UploadDecode::tooLarge);
    EXPECT_TRUE (decoded.isEmpty());
    EXPECT_EQ (decodeSampleUpload ("QUJDREVGR0hJ", decoded, 5), UploadDecode::tooLarge);
}

// Names with folder steps and separators stay inside the record's imports folder; "." and ".."
// become "sample.wav". The reply tells the file, its name, length, rate and channels.
TEST_F (SampleUpload, TheCleanedNameStaysInsideTheImportsFolder)
{
    const auto folder = importsFolder (synth().model().sampleRackBank.unsavedFolder(), rack().uuid);
    const struct
    {
        const char* upload;
        const char* stored;
    } names[] = {
        { "../../x\\y.wav", "....xy.wav" },
        { "/etc/passwd", "etcpasswd" },
        { "..", "sample.wav" },
        { ".", "sample.wav" },
        { "kick: \"hard\".wav", "kick hard.wav" },
    };
    for (int i = 0; i < (int) std::size (names); ++i)
    {
        const auto reply = call ("sampleRackImportSample", uploadArgs (rackNode, i, names[i].upload, wavBase64));
        ASSERT_TRUE (isOkReply (reply)) << names[i].upload << " " << oneLineJson (reply);
        const auto stored = folder.getChildFile (names[i].stored);
        EXPECT_TRUE (stored.existsAsFile()) << names[i].upload;
        const auto& data = reply["data"];
        EXPECT_EQ (keysOf (data), juce::StringArray ({ "filePath", "displayName", "durationMs", "sampleRate", "channels" }));
        EXPECT_EQ (data["filePath"].toString(), stored.getFullPathName()) << names[i].upload;
        EXPECT_EQ (data["displayName"].toString(), stored.getFileNameWithoutExtension()) << names[i].upload;
        EXPECT_DOUBLE_EQ ((double) data["durationMs"], 10.0);
        EXPECT_DOUBLE_EQ ((double) data["sampleRate"], 48000.0);
        EXPECT_EQ ((int) data["channels"], 2);
        EXPECT_EQ (rack().cells[(size_t) i].filePath, stored.getFullPathName());
    }
    // Only the four distinct files, all in the folder.
    const auto written = filesBelowHome();
    EXPECT_EQ (written.size(), 4) << written.joinIntoString (", ");
    for (const auto& path : written)
        EXPECT_TRUE (getTestHome().getChildFile (path).isAChildOf (folder)) << path;
}

// Each refusal answers its error and writes nothing anywhere; the cell keeps what it had.
TEST_F (SampleUpload, FailedUploadsWriteNothing)
{
    const struct
    {
        const char* name;
        juce::String args;
        const char* error;
    } cases[] = {
        { "no filename", uploadArgs (rackNode, 0, "", wavBase64), "missing filename" },
        { "no data", uploadArgs (rackNode, 0, "a.wav", ""), "missing dataBase64" },
        { "an instrument node", uploadArgs (instrumentNode, 0, "a.wav", wavBase64), "not a SampleRack node" },
        { "a line break", uploadArgs (rackNode, 0, "a.wav", wavBase64.substring (0, 8) + "\n" + wavBase64.substring (8)),
          "base64 decode failed" },
        { "a trailing line break", uploadArgs (rackNode, 0, "a.wav", wavBase64 + "\r\n"), "base64 decode failed" },
        { "junk", uploadArgs (rackNode, 0, "a.wav", "!!!!" + wavBase64), "base64 decode failed" },
        { "cell 16", uploadArgs (rackNode, 16, "a.wav", wavBase64), "import failed" },
    };
    for (const auto& c : cases)
    {
        const auto reply = call ("sampleRackImportSample", c.args);
        EXPECT_EQ (replyError (reply), c.error) << c.name;
        EXPECT_TRUE (filesBelowHome().isEmpty()) << c.name;
        EXPECT_TRUE (rack().cells[0].filePath.isEmpty()) << c.name;
    }
    EXPECT_EQ (replyError (call ("sampleInstrumentImportSample", uploadArgs (rackNode, 0, "a.wav", wavBase64))),
               "not a SampleInstrument node");
    EXPECT_EQ (replyError (call ("sampleRackImportSample", "{\"nodeIdx\": 0}")), "missing filename");
    EXPECT_TRUE (filesBelowHome().isEmpty());

    // Bytes that are no audio: nothing is kept, and the cell stays as it was.
    const auto reply = call ("sampleRackImportSample", uploadArgs (rackNode, 0, "text.wav", "bm90IGF1ZGlv"));
    EXPECT_EQ (replyError (reply), "import failed");
    EXPECT_TRUE (filesBelowHome().isEmpty()) << filesBelowHome().joinIntoString (", ");
    EXPECT_TRUE (rack().cells[0].filePath.isEmpty());
}

// An upload that would decode beyond 256 MiB is refused before it is decoded or written.
TEST_F (SampleUpload, AnUploadOverTheCapFailsCleanly)
{
    const auto groups = (int) (maxSampleUploadBytes / 3 + 1);
    auto* args = new juce::DynamicObject();
    args->setProperty ("nodeIdx", rackNode);
    args->setProperty ("filename", "huge.wav");
    args->setProperty ("dataBase64", juce::String::repeatedString ("AAAA", groups));
    const auto reply = rig.call ("sampleRackImportSample", NativeArgs { juce::var (args) });
    EXPECT_EQ (replyError (reply), "sample too large");
    EXPECT_TRUE (filesBelowHome().isEmpty());
}

// An upload never replaces an earlier one: the same bytes under one name share one file, other
// bytes under that name get a free name of their own, and refused bytes of that name change nothing.
TEST_F (SampleUpload, AnUploadNeverReplacesAnEarlierOneOfTheSameName)
{
    const auto longer = makeAudioFileBytes ({ ".wav", 1, 48000.0, 960, 16 });
    const auto longerBase64 = juce::Base64::toBase64 (longer.getData(), longer.getSize());
    ASSERT_TRUE (isOkReply (call ("sampleRackImportSample", uploadArgs (rackNode, 0, "hit.wav", wavBase64))));
    juce::MemoryBlock first;
    ASSERT_TRUE (juce::File (rack().cells[0].filePath).loadFileAsData (first));
    ASSERT_TRUE (isOkReply (call ("sampleRackImportSample", uploadArgs (rackNode, 1, "hit.wav", longerBase64))));
    ASSERT_TRUE (isOkReply (call ("sampleRackImportSample", uploadArgs (rackNode, 2, "hit.wav", wavBase64))));
    EXPECT_EQ (replyError (call ("sampleRackImportSample", uploadArgs (rackNode, 3, "hit.wav", "bm90IGF1ZGlv"))), "import failed");

    EXPECT_EQ (filesBelowHome().size(), 2) << filesBelowHome().joinIntoString (", ");
    EXPECT_NE (rack().cells[0].filePath, rack().cells[1].filePath);
    EXPECT_EQ (rack().cells[0].filePath, rack().cells[2].filePath);
    EXPECT_TRUE (rack().cells[3].filePath.isEmpty());
    juce::MemoryBlock now;
    ASSERT_TRUE (juce::File (rack().cells[0].filePath).loadFileAsData (now));
    EXPECT_EQ (now, first);
    EXPECT_EQ (juce::File (rack().cells[1].filePath).getSize(), (juce::int64) longer.getSize());
    EXPECT_EQ (rack().cells[1].displayName, "hit");
    EXPECT_DOUBLE_EQ (rack().lengthMs[0], 10.0);
    EXPECT_DOUBLE_EQ (rack().lengthMs[1], 20.0);
}

// An upload on a full disk fails and leaves the file of that name as the last upload wrote it.
TEST_F (SampleUpload, AFullDiskKeepsTheSampleAnUploadWouldReplace)
{
    ASSERT_TRUE (isOkReply (call ("sampleRackImportSample", uploadArgs (rackNode, 0, "hit.wav", wavBase64))));
    const auto stored = juce::File (rack().cells[0].filePath);
    juce::MemoryBlock before;
    ASSERT_TRUE (stored.loadFileAsData (before));
    const auto longer = makeAudioFileBytes ({ ".wav", 1, 48000.0, 960, 16 });

    for (const uint64_t room : { (uint64_t) 0, (uint64_t) 20 })
    {
        {
            ScopedFileSizeLimit fullDisk (room);
            EXPECT_EQ (replyError (call ("sampleRackImportSample",
                                         uploadArgs (rackNode, 1, "hit.wav", juce::Base64::toBase64 (longer.getData(), longer.getSize())))),
                       "import failed");
        }
        juce::MemoryBlock after;
        ASSERT_TRUE (stored.loadFileAsData (after));
        EXPECT_EQ (after, before) << room;
        EXPECT_EQ (filesBelowHome().size(), 1) << filesBelowHome().joinIntoString (", ");
        EXPECT_TRUE (rack().cells[1].filePath.isEmpty());
    }
}

// The instrument's upload goes to its own folder and keeps its level, fades, pitch and mode.
TEST_F (SampleUpload, TheInstrumentKeepsItsSettingsAndStoresInItsOwnFolder)
{
    ASSERT_TRUE (isOkReply (call ("sampleInstrumentSetConfig",
                                  "{\"nodeIdx\": 1, \"startMs\": 3, \"endMs\": 4, \"volumeDb\": -6, \"fadeInMs\": 2, "
                                  "\"fadeOutMs\": 20, \"originalPitch\": 48, \"noteMode\": \"one-shot\"}")));
    const auto reply = call ("sampleInstrumentImportSample", uploadArgs (instrumentNode, 0, "../pad.wav", wavBase64));
    ASSERT_TRUE (isOkReply (reply)) << oneLineJson (reply);
    const auto stored = importsFolder (synth().model().sampleInstrumentBank.unsavedFolder(), instrument().uuid).getChildFile ("..pad.wav");
    EXPECT_TRUE (stored.existsAsFile());
    EXPECT_EQ (reply["data"]["filePath"].toString(), stored.getFullPathName());
    EXPECT_EQ ((int) reply["data"]["channels"], 2);
    const auto& s = instrument().settings;
    EXPECT_EQ (s.displayName, "..pad");
    EXPECT_EQ (s.startMs, 0.0f);
    EXPECT_EQ (s.endMs, 10.0f);
    EXPECT_EQ (s.volumeDb, -6.0f);
    EXPECT_EQ (s.fadeInMs, 2.0f);
    EXPECT_EQ (s.fadeOutMs, 20.0f);
    EXPECT_EQ (s.originalPitch, 48);
    EXPECT_EQ (s.noteMode, SampleInstrumentSettings::oneShotMode);
}

// Each format the loader reads uploads into a rack cell and an instrument: the upload's name tells
// its format as a file's own name does. (An MP3 upload was refused as "import failed": the staging
// file's name hid that it was one, and MP3 is tried only for files that say so.)
TEST_F (SampleUpload, EachReadableFormatUploadsIntoACellAndAnInstrument)
{
    const auto signal = sineSignal (440.0, 9600, 48000.0);
    std::vector<std::pair<juce::String, juce::MemoryBlock>> uploads;
    for (const char* extension : { ".wav", ".aif", ".flac", ".ogg" })
        uploads.emplace_back (juce::String ("tone") + extension, encodeAudioBytes (extension, signal, 48000.0));
    juce::MemoryBlock mp3;
    const auto mp3File = writeMp3File (getTestHome().getChildFile ("Fixtures/tone.mp3"), signal, 48000.0);
    ASSERT_TRUE (mp3File.loadFileAsData (mp3)) << "no MP3 writer here";
    mp3File.deleteFile();
    uploads.emplace_back ("tone.mp3", mp3);
    for (const auto& [name, bytes] : uploads)
        for (const auto& [function, node] : { std::pair { "sampleRackImportSample", rackNode }, std::pair { "sampleInstrumentImportSample", instrumentNode } })
        {
            ASSERT_FALSE (bytes.isEmpty()) << name;
            const auto reply = call (function, uploadArgs (node, 0, name, juce::Base64::toBase64 (bytes.getData(), bytes.getSize())));
            EXPECT_TRUE (isOkReply (reply)) << name << " " << function << ": " << oneLineJson (reply);
            EXPECT_GT ((double) reply["data"]["durationMs"], 150.0) << name << " " << function;
        }
}
} // namespace
} // namespace lumivarex
