# lumivarex_patch_juce_file(<source> <patches> <destination>)
#
# Writes a copy of one file of Debian's JUCE to <destination> with the list <patches> applied in
# order. Each patch changes one file; the file named on the command line is patched, whatever names
# the patch holds. Debian ships JUCE's files with CRLF line ends; the copy gets LF ones so a patch
# applies as written. A JUCE that has a change already is taken as it stands: that patch then
# applies in reverse. A patch that neither applies nor is found applied stops the configuration.
#
# The destination is only written when its text changes, so a new configuration rebuilds nothing.
#
# Also runs as a script (the build's own tests use it so):
#   cmake -DSOURCE=<file> -DPATCH=<patch>[;<patch>...] -DDESTINATION=<file> -P PatchJuceFile.cmake

function(lumivarex_patch_juce_file source patches destination)
    find_program(LUMIVAREX_PATCH_PROGRAM patch REQUIRED)

    get_filename_component(name "${destination}" NAME)
    string(RANDOM LENGTH 8 tag)
    set(staging "${destination}.staging-${tag}")
    file(REMOVE_RECURSE "${staging}")
    file(READ "${source}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(WRITE "${staging}/${name}" "${text}")

    foreach(patch IN LISTS patches)
        # No fuzz: a JUCE changed around a patch's place stops the build rather than take the
        # change a few lines off.
        set(common --batch --quiet --fuzz=0 "${staging}/${name}" -i "${patch}")
        execute_process(COMMAND "${LUMIVAREX_PATCH_PROGRAM}" --forward --dry-run ${common}
                        RESULT_VARIABLE forward_result OUTPUT_VARIABLE forward_output ERROR_VARIABLE forward_output)
        if(forward_result EQUAL 0)
            execute_process(COMMAND "${LUMIVAREX_PATCH_PROGRAM}" --forward ${common}
                            RESULT_VARIABLE forward_result OUTPUT_VARIABLE forward_output ERROR_VARIABLE forward_output)
        else()
            # Found applied only when every hunk comes off exactly as it went on.
            execute_process(COMMAND "${LUMIVAREX_PATCH_PROGRAM}" --reverse --force --dry-run ${common}
                            RESULT_VARIABLE reverse_result OUTPUT_QUIET ERROR_QUIET)
            if(reverse_result EQUAL 0)
                set(forward_result 0)
                message(STATUS "${source} has the change of ${patch} already")
            endif()
        endif()
        if(NOT forward_result EQUAL 0)
            file(REMOVE_RECURSE "${staging}")
            message(FATAL_ERROR "The patch ${patch} does not apply to ${source}:\n${forward_output}")
        endif()
    endforeach()

    configure_file("${staging}/${name}" "${destination}" COPYONLY)
    file(REMOVE_RECURSE "${staging}")
endfunction()

# lumivarex_compile_patched_juce_source(<module target> <regex> <patched source>)
#
# Has the JUCE module's interface sources compile <patched source> in place of the source the
# regex matches; a module without such a source stops the configuration.
function(lumivarex_compile_patched_juce_source module pattern patched)
    get_target_property(sources ${module} INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE "${pattern}" "${patched}")
    if(NOT "${patched}" IN_LIST sources)
        message(FATAL_ERROR "No source of ${module} matches ${pattern}: ${sources}")
    endif()
    set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES ${sources})
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    lumivarex_patch_juce_file("${SOURCE}" "${PATCH}" "${DESTINATION}")
endif()
