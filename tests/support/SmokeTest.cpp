/*
 * Checks that the synthesiser processor can be constructed and reports its name.
 */
#include <gtest/gtest.h>
#include "engine/SynthProcessor.h"
TEST (Smoke, Builds) { lumivarex::SynthProcessor p; EXPECT_EQ (p.getName(), "Lumivarex Synthesizer"); }
