#!/usr/bin/env python3
"""Runs check-step-grid.py on small source trees: a modulation phase or a node type's per-step work
that a count of samples reaches from anywhere but the step grid (a host's block, a render call
the framework makes) must fail it, through any number of calls; counts from a GridStep, per-sample
moves and functions nothing calls must pass."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import PlantedTree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-step-grid.py")

HOOKS = """struct NodeTypeHooks
{
    void (*beginBlock) (NodeProcessor&, int numSamples, const NodeRecord&, double sampleRate) = nullptr;
    StereoSample (*processSample) (NodeProcessor&, StereoSample, const NodeRecord&, double sampleRate) = nullptr;
};

void NodeProcessor::beginBlock (int numSamples, const NodeRecord& record, double sampleRate) noexcept
{
    const NodeTypeHooks& hooks = getNodeTypeHooks (record.type);
    if (hooks.beginBlock != nullptr)
        hooks.beginBlock (*this, numSamples, record, sampleRate);
}

void ParameterSlots::applyKnobModulations (const NodeRecord& record, float sampleRate, int samplesToAdvance) noexcept
{
    for (int i = 0; i < 8; ++i)
        phases[i] += static_cast<float> (samplesToAdvance) / (record.paramMods[i].intervalMs * 0.001f * sampleRate);
}

void ParameterSlots::stepOneSample (const NodeRecord& record, float sampleRate) noexcept
{
    // One sample: no count reaches the phase.
    for (int i = 0; i < 8; ++i)
        phases[i] += 1.0f / (record.paramMods[i].intervalMs * 0.001f * sampleRate);
}
"""

ENGINE = """void bandBlock (NodeProcessor& p, int n, const NodeRecord& r, double sr) noexcept
{
    moveBands (p, r, sr, n);
}

void moveBands (NodeProcessor& p, const NodeRecord& r, double sr, int blockLength) noexcept
{
    float& phase = p.bandPhases[r.band];
    phase += static_cast<float> (blockLength / (r.intervalMs * 0.001 * sr));
}

void fillRows (NodeTypeHooks* table) noexcept
{
    table[24].beginBlock = &bandBlock;
}
"""

GRID = """void Voice::beginStep (const GridStep& step) noexcept
{
    processor.beginBlock (step.samples(), record, rate);
    slots.applyKnobModulations (record, (float) rate, step.samples());
    advanceLfo (step.samples());
}

void Voice::advanceLfo (int numSamples) noexcept
{
    const float dt = static_cast<float> (numSamples / rate);
    lfoPhase += dt * lfoRate;
}

void Engine::renderRun (juce::AudioBuffer<float>& buffer) noexcept
{
    if (grid.atStepStart())
        voice.beginStep (grid.step());
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        slots.stepOneSample (record, (float) rate);
}

void Voice::unusedHelper (int numSamples) noexcept
{
    // Nothing calls it: no count reaches it.
    phase += numSamples * increment;
}
"""


class CheckStepGridTest(PlantedTree):
    CHECK = CHECK
    SOURCES = "synthesizer"

    def setUp(self):
        super().setUp()
        self.write("dsp/NodeProcessor.h", HOOKS)
        self.write("dsp/ZFamilyEngines.cpp", ENGINE)
        self.write("engine/Voice.cpp", GRID)

    def test_counts_from_the_grid_pass(self):
        code, output = self.run_check()
        self.assertEqual(code, 0, output)

    def test_counts_from_anywhere_else_fail(self):
        cases = [
            ("a node begun with the host's block",
             "engine/Rack.cpp",
             "void Rack::process (juce::AudioBuffer<float>& buffer) noexcept\n"
             "{\n    const int n = buffer.getNumSamples();\n    processor.beginBlock (n, record, rate);\n}\n",
             ["moveBands moves a phase by blockLength", "n at engine/Rack.cpp:4 (process)"]),
            ("an LFO moved by a render call the framework makes",
             "engine/VoiceManager.cpp",
             "void VoiceManager::renderNextSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override\n"
             "{\n    voice.advanceLfo (numSamples);\n}\n",
             ["advanceLfo moves a phase by numSamples", "numSamples at engine/VoiceManager.cpp:2 (renderNextSubBlock, called by the framework)"]),
            ("knob modulation moved through two calls from the host's block",
             "engine/MixPoint.cpp",
             "void MixPoint::run (int length) noexcept\n{\n    runNode (length);\n}\n\n"
             "void MixPoint::runNode (int samples) noexcept\n{\n    slots.applyKnobModulations (record, 48000.0f, samples);\n}\n\n"
             "void MixPoint::render (juce::AudioBuffer<float>& buffer) noexcept\n{\n    run (buffer.getNumSamples());\n}\n",
             ["applyKnobModulations moves a phase by samplesToAdvance", "buffer.getNumSamples() at engine/MixPoint.cpp:13 (render)"]),
            ("a node type's per-step work run directly with a host's count",
             "samples/Instrument.cpp",
             "void Instrument::processChain (NodeProcessor& p, const NodeRecord& r, juce::AudioBuffer<float>& out) noexcept\n"
             "{\n    getNodeTypeHooks (r.type).beginBlock (p, out.getNumSamples(), r, rate);\n}\n",
             ["processChain runs the per-step beginBlock with out.getNumSamples()"]),
        ]
        for name, path, source, expected in cases:
            with self.subTest(name):
                self.write(path, source)
                code, output = self.run_check()
                os.remove(os.path.join(self.root, path))
                self.assertEqual(code, 1, output)
                for text in expected:
                    self.assertIn(text, output)

    def test_a_tree_without_modulation_or_hooks_fails(self):
        for path in ("dsp/NodeProcessor.h", "dsp/ZFamilyEngines.cpp", "engine/Voice.cpp"):
            os.remove(os.path.join(self.root, path))
        code, output = self.run_check()
        self.assertEqual(code, 1, output)
        self.assertIn("no modulation phase or per-step hook found", output)


if __name__ == "__main__":
    unittest.main()
