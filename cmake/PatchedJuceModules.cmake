# Files of JUCE modules that the shared JUCE library compiles need mending (see each patch's own
# notes): the MP3 decoder trusts the indices a damaged frame gives it and writes past its arrays,
# the X11 window system ends the process when a window of another process goes while it walks
# the window tree, the memory block copies, compares and fills an empty block through a null
# pointer, and the parameter tree state changes its adapter table under its timer's walk. Such a
# module is compiled from a folder of the same shape made at configure time: every entry links to
# Debian's JUCE but the patched files, which are patched copies. The
# module's source includes its files by relative path, so it finds the copies; every other module
# still comes from Debian's JUCE. The copies live apart from the VST3 client's (juce-patched), whose
# patched juce_audio_processors header only the plug-in's wrapper sees.

include("${CMAKE_CURRENT_LIST_DIR}/PatchJuceFile.cmake")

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
        list(TRANSFORM entry PREPEND "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/patches/")
        set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}/${file}" ${entry})
        lumivarex_patch_juce_file("${source}/${file}" "${entry}" "${patched_dir}/${file}")
    endforeach()

    # Links for the rest: whole folders where nothing in them is patched, single files where something is.
    file(GLOB_RECURSE module_files RELATIVE "${source}" "${source}/*")
    foreach(file IN LISTS module_files)
        if(file IN_LIST patched_files)
            continue()
        endif()
        string(REGEX MATCH "^[^/]*" top "${file}")
        set(link "${top}")
        foreach(patched IN LISTS patched_files)
            if(patched MATCHES "^${top}/")
                set(link "${file}")
            endif()
        endforeach()
        if(NOT IS_SYMLINK "${patched_dir}/${link}")
            get_filename_component(parent "${patched_dir}/${link}" DIRECTORY)
            file(MAKE_DIRECTORY "${parent}")
            file(CREATE_LINK "${source}/${link}" "${patched_dir}/${link}" SYMBOLIC)
        endif()
    endforeach()

    lumivarex_compile_patched_juce_source(${module} "^.*/${module}/${module}\\.cpp$" "${patched_dir}/${module}.cpp")
endfunction()

lumivarex_patch_juce_module(juce_audio_formats
    "codecs/juce_MP3AudioFormat.cpp|juce-mp3-decoder-frame-bounds.patch")
lumivarex_patch_juce_module(juce_gui_basics
    "native/x11/juce_linux_XWindowSystem.cpp|juce-x11-window-walk-vanishing-windows.patch")
lumivarex_patch_juce_module(juce_core
    "memory/juce_MemoryBlock.cpp|juce-core-empty-memory-blocks.patch")
lumivarex_patch_juce_module(juce_audio_processors
    "utilities/juce_AudioProcessorValueTreeState.cpp|juce-apvts-adapters-added-under-the-tree-lock.patch")
