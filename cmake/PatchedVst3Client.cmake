# The VST3 client wrapper of Debian's JUCE allocates in its audio callback (see the patch's own
# notes). Plug-in targets compile the wrapper against a copy of the one header that holds that
# code, patched at configure time; every other file still comes from Debian's JUCE. The copy is
# found first because its folder goes ahead of JUCE's modules on the target's include path, and
# the wrapper includes the header by its module path.

set(LUMIVAREX_VST3_CLIENT_HEADER "juce_audio_processors/format_types/juce_VST3Common.h")
set(LUMIVAREX_VST3_CLIENT_PATCH "${CMAKE_CURRENT_LIST_DIR}/patches/juce-vst3-client-mapping-by-reference.patch")
set(LUMIVAREX_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/juce-patched")

find_program(LUMIVAREX_PATCH_PROGRAM patch REQUIRED)

set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${JUCE_MODULES_DIR}/${LUMIVAREX_VST3_CLIENT_HEADER}" "${LUMIVAREX_VST3_CLIENT_PATCH}")

# Debian ships the file with CRLF line ends; the copy gets LF ones so the patch applies as written.
# It is patched in a staging folder and copied on only when its text changed, so a new configure
# does not rebuild the wrappers.
set(_lumivarex_staging "${CMAKE_BINARY_DIR}/juce-patched-staging")
file(REMOVE_RECURSE "${_lumivarex_staging}")
file(READ "${JUCE_MODULES_DIR}/${LUMIVAREX_VST3_CLIENT_HEADER}" _lumivarex_header_text)
string(REPLACE "\r\n" "\n" _lumivarex_header_text "${_lumivarex_header_text}")
file(WRITE "${_lumivarex_staging}/${LUMIVAREX_VST3_CLIENT_HEADER}" "${_lumivarex_header_text}")

execute_process(
    COMMAND "${LUMIVAREX_PATCH_PROGRAM}" --batch --forward --quiet -p1
            -d "${_lumivarex_staging}" -i "${LUMIVAREX_VST3_CLIENT_PATCH}"
    RESULT_VARIABLE _lumivarex_patch_result
    OUTPUT_VARIABLE _lumivarex_patch_output
    ERROR_VARIABLE _lumivarex_patch_output)
if(NOT _lumivarex_patch_result EQUAL 0)
    message(FATAL_ERROR "The VST3 client patch does not apply to ${JUCE_MODULES_DIR}/${LUMIVAREX_VST3_CLIENT_HEADER}:\n"
                        "${_lumivarex_patch_output}")
endif()

configure_file("${_lumivarex_staging}/${LUMIVAREX_VST3_CLIENT_HEADER}"
               "${LUMIVAREX_PATCHED_JUCE_DIR}/${LUMIVAREX_VST3_CLIENT_HEADER}" COPYONLY)
file(REMOVE_RECURSE "${_lumivarex_staging}")

# Builds the plug-in target's VST3 wrapper against the patched header.
function(lumivarex_use_patched_vst3_client plugin_target)
    target_include_directories(${plugin_target}_VST3 BEFORE PRIVATE "${LUMIVAREX_PATCHED_JUCE_DIR}")
endfunction()
