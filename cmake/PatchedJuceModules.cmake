# Files of JUCE modules that the shared JUCE library compiles need mending (see each patch's own
# notes): the MP3 decoder trusts the indices a damaged frame gives it and writes past its arrays,
# the X11 window system ends the process when a window of another process goes while it walks
# the window tree, the memory block copies, compares and fills an empty block through a null
# pointer, a file reports a folder another process made while it made it as not made, the
# parameter tree state changes its adapter table under its timer's walk, the tree and value readers
# take damaged counts past the data's end, the message-thread lock lets its waiter go while the
# message thread still signals it, and child processes are forked copies of the host, left unreaped. Such a module is compiled
# from a folder of the same shape made at configure time: every entry links to Debian's JUCE but
# the patched files, which are patched copies. The module's source includes its files by relative
# path, so it finds the copies; every other module still comes from Debian's JUCE. The copies live
# apart from the VST3 client's (juce-patched), whose patched juce_audio_processors header only the
# plug-in's wrapper sees.

include("${CMAKE_CURRENT_LIST_DIR}/PatchJuceFile.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/LinkJuceModule.cmake")

# lumivarex_patch_juce_module(<module> <entry>...)
#
# Each entry: a file of the module, then the patches applied to it in order, joined by "|".
function(lumivarex_patch_juce_module module)
    set(source "${JUCE_MODULES_DIR}/${module}")
    set(patched_dir "${CMAKE_BINARY_DIR}/juce-patched-modules/${module}")
    set(patched_files "")
    foreach(entry IN LISTS ARGN)
        string(REPLACE "|" ";" entry "${entry}")
        list(POP_FRONT entry file)
        list(APPEND patched_files "${file}")
        lumivarex_prepare_patched_folders("${patched_dir}" "${file}")
        list(TRANSFORM entry PREPEND "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/patches/")
        set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}/${file}" ${entry})
        lumivarex_patch_juce_file("${source}/${file}" "${entry}" "${patched_dir}/${file}")
    endforeach()
    # The module's own source is a copy that names the patched files: a file that goes back to
    # Debian's (a link to a file older than the objects built from its patched copy) still has the
    # module built again.
    set(unity "${patched_dir}/${module}.cpp")
    file(READ "${source}/${module}.cpp" text)
    string(APPEND text "\n// Patched in this copy: ${patched_files}\n")
    if(IS_SYMLINK "${unity}")
        file(REMOVE "${unity}")
    endif()
    set(written "")
    if(EXISTS "${unity}")
        file(READ "${unity}" written)
    endif()
    if(NOT written STREQUAL text)
        file(WRITE "${unity}" "${text}")
    endif()
    lumivarex_link_juce_module("${source}" "${patched_dir}" ${patched_files} "${module}.cpp")

    lumivarex_compile_patched_juce_source(${module} "^.*/${module}/${module}\\.cpp$" "${patched_dir}/${module}.cpp")
endfunction()

lumivarex_patch_juce_module(juce_audio_formats
    "codecs/juce_MP3AudioFormat.cpp|juce-mp3-decoder-frame-bounds.patch")
lumivarex_patch_juce_module(juce_gui_basics
    "native/x11/juce_linux_XWindowSystem.cpp|juce-x11-window-walk-vanishing-windows.patch")
lumivarex_patch_juce_module(juce_core
    "memory/juce_MemoryBlock.cpp|juce-core-empty-memory-blocks.patch"
    "files/juce_File.cpp|juce-core-folders-made-meanwhile.patch"
    "containers/juce_Variant.cpp|juce-core-variant-sizes-within-data.patch"
    "native/juce_posix_SharedCode.h|juce-core-children-through-one-spawner.patch"
    "native/juce_linux_Files.cpp|juce-core-documents-through-one-spawner.patch")
lumivarex_patch_juce_module(juce_data_structures
    "values/juce_ValueTree.cpp|juce-data-structures-tree-counts-within-data.patch")
lumivarex_patch_juce_module(juce_events
    "messages/juce_MessageManager.cpp|juce-events-lock-waits-for-its-signal.patch")
lumivarex_patch_juce_module(juce_audio_processors
    "utilities/juce_AudioProcessorValueTreeState.cpp|juce-apvts-adapters-added-under-the-tree-lock.patch")
