# Libraries that a plain Linux desktop does not carry in the versions Debian 12 has are linked in
# statically, so that the plug-in and its helper need only glibc, the C++ runtime, X11,
# freetype/fontconfig, ALSA and GLib/GIO/libsecret (and, for the helper, GTK 3 and WebKitGTK).
#
# Debian builds its static archives as position-independent executables' code: their references
# to their own globals only link into a shared object when those globals stay inside it, which
# every link of the project ensures by hiding the symbols of all archives it links in.
# libpng and libjpeg also read the C library's `stderr` directly; local copies of those two
# archives read a hidden pointer of ours to it instead (plugins/synthesizer/platform/ImageCodecStderr.c).

find_package(PkgConfig REQUIRED)
find_program(LUMIVAREX_OBJCOPY NAMES objcopy REQUIRED)

set(LUMIVAREX_STATIC_ARCHIVE_DIR "${CMAKE_BINARY_DIR}/static-archives")

# The archive lib<name>.a of the system, or the local copy with `stderr` redirected.
function(_lumivarex_static_archive out name redirect_stderr)
    find_library(LUMIVAREX_ARCHIVE_${name} NAMES "lib${name}.a" REQUIRED NO_CACHE)
    set(archive "${LUMIVAREX_ARCHIVE_${name}}")
    if(redirect_stderr)
        set(copy "${LUMIVAREX_STATIC_ARCHIVE_DIR}/lib${name}.a")
        set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${archive}")
        if(NOT EXISTS "${copy}" OR "${archive}" IS_NEWER_THAN "${copy}")
            file(MAKE_DIRECTORY "${LUMIVAREX_STATIC_ARCHIVE_DIR}")
            execute_process(
                COMMAND "${LUMIVAREX_OBJCOPY}" --redefine-sym stderr=lumivarex_image_codec_stderr "${archive}" "${copy}"
                RESULT_VARIABLE result)
            if(NOT result EQUAL 0)
                message(FATAL_ERROR "objcopy could not make a local copy of ${archive}")
            endif()
        endif()
        set(archive "${copy}")
    endif()
    set(${out} "${archive}" PARENT_SCOPE)
endfunction()

# An interface target <target> with the compile flags of pkg-config <module> and the static
# archives named (in link order), then DEPENDS (other targets or system libraries).
function(lumivarex_static_library target module)
    cmake_parse_arguments(arg "REDIRECT_STDERR" "" "ARCHIVES;DEPENDS" ${ARGN})
    pkg_check_modules(LUMIVAREX_PC_${target} REQUIRED QUIET ${module})
    add_library(${target} INTERFACE)
    target_include_directories(${target} SYSTEM INTERFACE ${LUMIVAREX_PC_${target}_INCLUDE_DIRS})
    target_compile_options(${target} INTERFACE ${LUMIVAREX_PC_${target}_CFLAGS_OTHER})
    foreach(name IN LISTS arg_ARCHIVES)
        _lumivarex_static_archive(archive ${name} ${arg_REDIRECT_STDERR})
        target_link_libraries(${target} INTERFACE "${archive}")
    endforeach()
    target_link_libraries(${target} INTERFACE ${arg_DEPENDS})
endfunction()

# Every module and program of the project keeps the archives' symbols to itself (plug-in targets
# take their libraries through JUCE's shared-code archive, past which link options do not pass).
add_link_options("LINKER:--exclude-libs,ALL")

lumivarex_static_library(lumivarex_static_zlib zlib ARCHIVES z)
lumivarex_static_library(lumivarex_static_ogg ogg ARCHIVES ogg)
lumivarex_static_library(lumivarex_static_codecs "flac;vorbisfile;vorbisenc;vorbis"
    ARCHIVES FLAC vorbisfile vorbisenc vorbis DEPENDS lumivarex_static_ogg m)
lumivarex_static_library(lumivarex_static_sqlite sqlite3 ARCHIVES sqlite3 DEPENDS m dl pthread)
lumivarex_static_library(lumivarex_static_sodium libsodium ARCHIVES sodium DEPENDS pthread)

add_library(lumivarex_image_codec_stderr STATIC "${CMAKE_SOURCE_DIR}/plugins/synthesizer/platform/ImageCodecStderr.c")
set_target_properties(lumivarex_image_codec_stderr PROPERTIES POSITION_INDEPENDENT_CODE TRUE C_VISIBILITY_PRESET hidden)
lumivarex_static_library(lumivarex_static_images "libpng16;libjpeg" REDIRECT_STDERR
    ARCHIVES png16 jpeg DEPENDS lumivarex_image_codec_stderr lumivarex_static_zlib m)

# JUCE's own modules ask for the shared zlib and image codecs: they get the archives instead.
function(lumivarex_use_static_juce_dependencies)
    get_target_property(core_libraries juce_core INTERFACE_LINK_LIBRARIES)
    list(TRANSFORM core_libraries REPLACE "^z$" lumivarex_static_zlib)
    set_target_properties(juce_core PROPERTIES INTERFACE_LINK_LIBRARIES "${core_libraries}")
    set_target_properties(pkgconfig_JUCE_IMG_LINUX_DEPS PROPERTIES
        INTERFACE_LINK_LIBRARIES lumivarex_static_images
        INTERFACE_LINK_OPTIONS ""
        INTERFACE_INCLUDE_DIRECTORIES "$<TARGET_PROPERTY:lumivarex_static_images,INTERFACE_INCLUDE_DIRECTORIES>")
endfunction()

# The complex FFT of KISS FFT, built in (Debian ships it only as a shared object).
add_library(lumivarex_kissfft STATIC "${CMAKE_SOURCE_DIR}/third_party/kissfft/kiss_fft.c")
target_include_directories(lumivarex_kissfft SYSTEM PUBLIC "${CMAKE_SOURCE_DIR}/third_party/kissfft")
target_compile_definitions(lumivarex_kissfft PUBLIC kiss_fft_scalar=float)
target_compile_options(lumivarex_kissfft PRIVATE -O3 -ffast-math -fomit-frame-pointer)
set_target_properties(lumivarex_kissfft PROPERTIES POSITION_INDEPENDENT_CODE TRUE C_VISIBILITY_PRESET hidden)
