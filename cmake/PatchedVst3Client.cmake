# The VST3 client wrapper of Debian's JUCE needs mending (see each patch's own notes): it allocates
# in its audio callback, answers MIDI-mapping queries outside its table, reads a damaged state's
# trailer out of bounds, overruns its buffers with blocks longer than prepared, takes parameter
# values that are not numbers, reads through blocks with a negative length or null channels,
# calls the host back from inside setComponentState and from its own thread, loses track of a restore
# while another ends on a second host thread, and prepares under a
# running block when a host sets it up while it processes; and it goes through every parameter's
# change flag at the end of every block. Plug-in targets
# compile the wrapper from patched copies of the two files that hold that code, made at configure
# time; every other file still comes from Debian's JUCE.
#  - The header copy is found first because its folder goes ahead of JUCE's modules on the target's
#    include path, and the wrapper includes the header by its module path.
#  - The wrapper copy is compiled in place of JUCE's VST3 wrapper source, which only includes it.
#    It sits in a module folder of the same shape whose "utility" folder is JUCE's own, so its
#    relative includes find JUCE's files.

include("${CMAKE_CURRENT_LIST_DIR}/PatchJuceFile.cmake")

set(LUMIVAREX_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/juce-patched")
# Each entry: a file, then the patches applied to it in order.
set(LUMIVAREX_VST3_CLIENT_PATCHES
    "juce_audio_processors/format_types/juce_VST3Common.h|juce-vst3-client-mapping-by-reference.patch"
    "juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp|juce-vst3-client-midi-mapping-bounds.patch|juce-vst3-client-state-trailer-bounds.patch|juce-vst3-client-long-blocks-in-pieces.patch|juce-vst3-client-finite-parameters.patch|juce-vst3-client-restarts-on-the-host-thread.patch|juce-vst3-client-malformed-blocks.patch|juce-vst3-client-idle-parameter-scan.patch|juce-vst3-client-process-apart-from-preparation.patch|juce-vst3-client-restores-on-two-threads.patch")

foreach(entry IN LISTS LUMIVAREX_VST3_CLIENT_PATCHES)
    string(REPLACE "|" ";" entry "${entry}")
    list(POP_FRONT entry _lumivarex_file)
    list(TRANSFORM entry PREPEND "${CMAKE_CURRENT_LIST_DIR}/patches/")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${JUCE_MODULES_DIR}/${_lumivarex_file}" ${entry})
    lumivarex_patch_juce_file("${JUCE_MODULES_DIR}/${_lumivarex_file}" "${entry}"
                              "${LUMIVAREX_PATCHED_JUCE_DIR}/${_lumivarex_file}")
endforeach()

file(CREATE_LINK "${JUCE_MODULES_DIR}/juce_audio_plugin_client/utility"
     "${LUMIVAREX_PATCHED_JUCE_DIR}/juce_audio_plugin_client/utility" SYMBOLIC)

lumivarex_compile_patched_juce_source(juce_audio_plugin_client_VST3
    "^.*/juce_audio_plugin_client/juce_audio_plugin_client_VST3\\.cpp$"
    "${LUMIVAREX_PATCHED_JUCE_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")

# Builds the plug-in target's VST3 wrapper against the patched header.
function(lumivarex_use_patched_vst3_client plugin_target)
    target_include_directories(${plugin_target}_VST3 BEFORE PRIVATE "${LUMIVAREX_PATCHED_JUCE_DIR}")
endfunction()
