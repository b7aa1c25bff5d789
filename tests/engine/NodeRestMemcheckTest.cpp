// Whether a master-rack node rests is decided on defined state only: the render tool plays a short
// note into racks that hold every rackable node type, then the silence they rest on, under
// valgrind's memcheck, which must report nothing (no conditional jump on an uninitialised value,
// no invalid read). The racks run as separate cases so the suite can run them side by side.

#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainNodeEdits.h"
#include "support/NodeFamilies.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumivarex
{
namespace
{
constexpr int rackSize = 8;

std::vector<int> rackableTypes()
{
    std::vector<int> types;
    for (int type = 0; type < numNodeTypes; ++type)
        if (isRackableNodeType (type))
            types.push_back (type);
    return types;
}

int rackCount() { return ((int) rackableTypes().size() + rackSize - 1) / rackSize; }

juce::File valgrind()
{
    for (const char* path : { "/usr/bin/valgrind", "/usr/local/bin/valgrind" })
        if (juce::File (path).existsAsFile())
            return juce::File (path);
    return {};
}

struct NodeRestMemcheck : ::testing::TestWithParam<int> {};

TEST_P (NodeRestMemcheck, TheRenderToolRestsARackWithoutAReport)
{
    const auto tool = valgrind();
    ASSERT_TRUE (tool.existsAsFile()) << "valgrind is installed by scripts/setup.sh";

    const auto types = rackableTypes();
    std::vector<NodeRecord> rack;
    for (size_t i = (size_t) (GetParam() * rackSize); i < types.size() && rack.size() < (size_t) rackSize; ++i)
        rack.push_back (makeNewChainNode (types[i]));
    ASSERT_FALSE (rack.empty());

    const auto folder = test::getTestHome().getChildFile ("memcheck-" + juce::String (GetParam()));
    ASSERT_TRUE (folder.createDirectory());
    const auto state = folder.getChildFile ("rack.state");
    {
        test::ProcessorRig rig;
        test::placeNodes (rig, test::NodePlace::masterRack, rack);
        juce::MemoryBlock saved;
        rig->getStateInformation (saved);
        ASSERT_TRUE (state.replaceWithData (saved.getData(), saved.getSize()));
    }

    juce::String names;
    for (const auto& node : rack)
        names << nodeTypeName (node.type) << ", ";
    SCOPED_TRACE (names.toStdString());

    // A 40 ms note, then more than a second of silence: the rack works, then rests.
    juce::ChildProcess run;
    const juce::StringArray command { tool.getFullPathName(), "--error-exitcode=99", "--leak-check=no", "--track-origins=yes",
                                      "-q", LUMIVAREX_RENDER_TOOL, "--state", state.getFullPathName(), "--seconds", "1.5",
                                      "--midi", R"([{"atMs": 0, "type": "noteOn", "midi": 60, "velocity": 100},)"
                                                R"( {"atMs": 40, "type": "noteOff", "midi": 60}])",
                                      "--out", folder.getChildFile ("rack.wav").getFullPathName() };
    ASSERT_TRUE (run.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto printed = run.readAllProcessOutput();
    ASSERT_TRUE (run.waitForProcessToFinish (300000));
    EXPECT_EQ (run.getExitCode(), 0u) << printed;
    EXPECT_FALSE (printed.contains ("==")) << printed;   // memcheck's reports start with "==pid=="
    EXPECT_TRUE (printed.contains ("\"nanCount\": 0")) << printed;   // and the tool rendered the rack
}

INSTANTIATE_TEST_SUITE_P (RackableTypes, NodeRestMemcheck, ::testing::Range (0, rackCount()));
} // namespace
} // namespace lumivarex
