# Debian's JUCE copies, compares and fills an empty MemoryBlock through a null pointer (see the
# patch's own notes). The shared JUCE library compiles juce_core with a patched copy of it.

include("${CMAKE_CURRENT_LIST_DIR}/PatchJuceFile.cmake")

lumivarex_compile_patched_juce_module(juce_core
    "memory/juce_MemoryBlock.cpp|juce-core-empty-memory-blocks.patch")
