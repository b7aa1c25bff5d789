# The folder a patched JUCE module is compiled from: the patched files are copies written there,
# everything else links to Debian's module (whole folders where nothing in them is patched, single
# files where something is). A configuration may patch a file in a folder an earlier one linked
# whole, or stop patching one: the folder is then changed in place, and never written through a
# link, which would write into Debian's JUCE.
#
# Also runs as a script (the build's own tests use it so):
#   cmake -DSOURCE=<module> -DPATCHED_DIR=<folder> -DPATCHED=<file>[;<file>...] -P LinkJuceModule.cmake

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.22)
endif()

# lumivarex_prepare_patched_folders(<patched_dir> <file>...)
#
# The folders that will hold the patched copies of <file>... (relative to the module) made this
# build's own: a link to Debian's folder left there by an earlier configuration goes.
function(lumivarex_prepare_patched_folders patched_dir)
    foreach(file IN LISTS ARGN)
        string(REPLACE "/" ";" parts "${file}")
        list(POP_BACK parts)
        set(folder "${patched_dir}")
        foreach(part IN LISTS parts)
            set(folder "${folder}/${part}")
            if(IS_SYMLINK "${folder}")
                file(REMOVE "${folder}")
            endif()
            file(MAKE_DIRECTORY "${folder}")
        endforeach()
    endforeach()
endfunction()

# lumivarex_link_juce_module(<source> <patched_dir> <patched file>...)
#
# Links every file of the module <source> but the patched ones into <patched_dir>.
function(lumivarex_link_juce_module source patched_dir)
    set(patched_files ${ARGN})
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
            # A copy or a folder an earlier configuration patched, Debian's again; its parents
            # are this build's own folders (see above), so nothing outside it is removed.
            if(EXISTS "${patched_dir}/${link}")
                file(REMOVE_RECURSE "${patched_dir}/${link}")
            endif()
            get_filename_component(parent "${patched_dir}/${link}" DIRECTORY)
            file(MAKE_DIRECTORY "${parent}")
            file(CREATE_LINK "${source}/${link}" "${patched_dir}/${link}" SYMBOLIC)
        endif()
    endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    lumivarex_prepare_patched_folders("${PATCHED_DIR}" ${PATCHED})
    lumivarex_link_juce_module("${SOURCE}" "${PATCHED_DIR}" ${PATCHED})
endif()
