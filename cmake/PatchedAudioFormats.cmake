# The MP3 decoder of Debian's JUCE trusts the indices a damaged frame gives it and writes past its
# arrays (see the patch's own notes). The shared JUCE library compiles the audio formats module
# from a folder of the same shape made at configure time: every entry links to Debian's JUCE but
# the decoder's source, which is a patched copy. The module's source includes its codecs by
# relative path, so it finds the copy; every other module still comes from Debian's JUCE.

include("${CMAKE_CURRENT_LIST_DIR}/PatchJuceFile.cmake")

set(LUMIVAREX_PATCHED_FORMATS_DIR "${CMAKE_BINARY_DIR}/juce-patched/juce_audio_formats")
# Each entry: a file of the module, then the patches applied to it in order.
set(LUMIVAREX_AUDIO_FORMATS_PATCHES
    "codecs/juce_MP3AudioFormat.cpp|juce-mp3-decoder-frame-bounds.patch")

set(_lumivarex_formats_source "${JUCE_MODULES_DIR}/juce_audio_formats")
set(_lumivarex_patched_files "")
foreach(entry IN LISTS LUMIVAREX_AUDIO_FORMATS_PATCHES)
    string(REPLACE "|" ";" entry "${entry}")
    list(POP_FRONT entry _lumivarex_file)
    list(APPEND _lumivarex_patched_files "${_lumivarex_file}")
    list(TRANSFORM entry PREPEND "${CMAKE_CURRENT_LIST_DIR}/patches/")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${_lumivarex_formats_source}/${_lumivarex_file}" ${entry})
    lumivarex_patch_juce_file("${_lumivarex_formats_source}/${_lumivarex_file}" "${entry}"
                              "${LUMIVAREX_PATCHED_FORMATS_DIR}/${_lumivarex_file}")
endforeach()

# Links for the rest: whole folders where nothing in them is patched, single files where something is.
file(GLOB_RECURSE _lumivarex_formats_files RELATIVE "${_lumivarex_formats_source}" "${_lumivarex_formats_source}/*")
foreach(_lumivarex_file IN LISTS _lumivarex_formats_files)
    if(_lumivarex_file IN_LIST _lumivarex_patched_files)
        continue()
    endif()
    string(REGEX MATCH "^[^/]*" _lumivarex_top "${_lumivarex_file}")
    set(_lumivarex_link "${_lumivarex_file}")
    set(_lumivarex_holds_patch FALSE)
    foreach(_lumivarex_patched IN LISTS _lumivarex_patched_files)
        if(_lumivarex_patched MATCHES "^${_lumivarex_top}/")
            set(_lumivarex_holds_patch TRUE)
        endif()
    endforeach()
    if(NOT _lumivarex_holds_patch)
        set(_lumivarex_link "${_lumivarex_top}")
    endif()
    if(NOT IS_SYMLINK "${LUMIVAREX_PATCHED_FORMATS_DIR}/${_lumivarex_link}")
        get_filename_component(_lumivarex_parent "${LUMIVAREX_PATCHED_FORMATS_DIR}/${_lumivarex_link}" DIRECTORY)
        file(MAKE_DIRECTORY "${_lumivarex_parent}")
        file(CREATE_LINK "${_lumivarex_formats_source}/${_lumivarex_link}"
             "${LUMIVAREX_PATCHED_FORMATS_DIR}/${_lumivarex_link}" SYMBOLIC)
    endif()
endforeach()

lumivarex_compile_patched_juce_source(juce_audio_formats
    "^.*/juce_audio_formats/juce_audio_formats\\.cpp$" "${LUMIVAREX_PATCHED_FORMATS_DIR}/juce_audio_formats.cpp")
