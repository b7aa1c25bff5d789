#!/usr/bin/env python3
"""Runs check-sample-buffers.py on small source trees: a place's audio written around
SampleSlotTable::putBuffer (assigned, reset, swapped, exchanged, moved from, through a member or a
function answering one), a place member's name taken again and a list of buffers outside the keeper
must fail it; reads, putBuffer, the keeper's own list, a record's fixed places, voices' single
references, comments and strings must not."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import PlantedTree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-sample-buffers.py")

RECORDS = """using SharedSampleBuffer = std::shared_ptr<const juce::AudioBuffer<float>>;
struct SamplePlayback
{
    SharedSampleBuffer buffer;
    double bufferRate = 0.0;
};
class SampleRack
{
public:
    std::array<SharedSampleBuffer, numCells> cellAudio;
    std::array<double, numCells> bufferRate {};
    SamplePlayback copyCellForVoice (int cell) const noexcept;
};
class SampleInstrument
{
public:
    SharedSampleBuffer sampleAudio;
    double lengthMs = 0.0;
};
"""

TABLE = """template <typename Record>
class SampleSlotTable
{
public:
    void putBuffer (SharedSampleBuffer& place, SharedSampleBuffer next) { buffers.put (place, std::move (next)); }
private:
    SampleBufferKeeper buffers;
};
"""

KEEPER = """class SampleBufferKeeper
{
public:
    void put (SharedSampleBuffer& place, SharedSampleBuffer next) { keep (next); std::swap (place, next); }
private:
    std::vector<SharedSampleBuffer> kept;
};
"""

BANK = """inline SharedSampleBuffer& sampleBuffer (SampleInstrument& r, int) { return r.sampleAudio; }
class Banks
{
    SampleSlotTable<SampleRack> racks;
    SampleSlotTable<SampleInstrument> instruments;
    void clear (SampleRack& rack, SampleInstrument& instrument, int cell)
    {
        racks.putBuffer (rack.cellAudio[(size_t) cell], {});
        instruments.putBuffer (sampleBuffer (instrument, 0), nullptr);
        // rack.cellAudio[0] = nullptr; said in a comment
        const auto text = "instrument.sampleAudio.reset()";
        if (rack.cellAudio[0] == nullptr || sampleBuffer (instrument, 0) != nullptr)
            return;
        const auto held = rack.cellAudio[1];
    }
};
"""

VOICES = """struct DrumVoice
{
    SharedSampleBuffer buffer;
};
void start (DrumVoice& voice, SamplePlayback sample)
{
    voice.buffer = std::move (sample.buffer);
    voice.buffer.reset();
}
"""


class CheckSampleBuffersTest(PlantedTree):
    CHECK = CHECK

    def setUp(self):
        super().setUp()
        self.write("plugins/synthesizer/samples/SampleRecords.h", RECORDS)
        self.write("plugins/synthesizer/samples/SampleSlotTable.h", TABLE)
        self.write("plugins/synthesizer/samples/SampleBufferKeeper.h", KEEPER)
        self.write("plugins/synthesizer/samples/Banks.h", BANK)
        self.write("plugins/synthesizer/samples/DrumVoice.cpp", VOICES)

    def fails_with(self, path, text, line):
        self.write(path, text)
        code, output = self.run_check()
        self.assertNotEqual(code, 0, output)
        self.assertIn(f"{path}:{line}:", output)
        os.remove(os.path.join(self.root, path))

    def test_the_code_as_it_should_be_passes(self):
        code, output = self.run_check()
        self.assertEqual(code, 0, output)

    def test_a_place_written_around_put_buffer_fails(self):
        cases = {
            "assigned": "void f (SampleRack& rack, SharedSampleBuffer b)\n{\n    rack.cellAudio[(size_t) 2] = b;\n}\n",
            "reset": "void f (SampleInstrument* i)\n{\n    i->sampleAudio.reset();\n}\n",
            "whole array": "void f (SampleRack& a, const SampleRack& b)\n{\n    a.cellAudio = b.cellAudio;\n}\n",
            "through the accessor": "void f (SampleInstrument& r)\n{\n    sampleBuffer (r, 0) = {};\n}\n",
            "accessor reset": "void f (SampleInstrument& r)\n{\n    sampleBuffer (r, 0).reset();\n}\n",
            "swapped": "void f (SampleRack& r, SharedSampleBuffer& b)\n{\n    std::swap (r.cellAudio[0], b);\n}\n",
            "exchanged": "void f (SampleInstrument& r)\n{\n    auto old = std::exchange (r.sampleAudio, {});\n}\n",
            "moved from": "void f (SampleInstrument& r)\n{\n    keep (std::move (sampleBuffer (r, 0)));\n}\n",
            "inside the record": "void SampleRack::drop()\n{\n    cellAudio[3] = nullptr;\n}\n",
        }
        for name, text in cases.items():
            with self.subTest(name=name):
                self.fails_with("plugins/synthesizer/samples/Planted.cpp", text, 3)

    def test_a_place_members_name_taken_again_fails(self):
        self.fails_with("plugins/synthesizer/samples/Voice.h", "struct Voice\n{\n    SharedSampleBuffer sampleAudio;\n};\n", 3)

    def test_a_list_of_buffers_outside_the_keeper_fails(self):
        cases = {
            "vector": "std::vector<SharedSampleBuffer> handedOver;\n",
            "pairs": "std::deque<std::pair<SharedSampleBuffer, int>> retiring;\n",
            "array outside a record": "std::array<SharedSampleBuffer, 4> spare;\n",
            "juce array": "juce::Array<SharedSampleBuffer> kept;\n",
        }
        for name, text in cases.items():
            with self.subTest(name=name):
                self.fails_with("plugins/synthesizer/samples/Player.h", "\n" + text, 2)

    def test_no_places_found_fails(self):
        os.remove(os.path.join(self.root, "plugins/synthesizer/samples/Banks.h"))
        code, output = self.run_check()
        self.assertNotEqual(code, 0, output)
        self.assertIn("no sample places found", output)


if __name__ == "__main__":
    unittest.main()
