# JUCE's module sources are compiled once, into one static library that the synthesizer library,
# the plug-in, the tests and the benchmarks all share. Its include paths and definitions are
# re-exported so that every consumer sees the same configuration.
add_library(lumivarex_juce STATIC)

target_link_libraries(lumivarex_juce
    PRIVATE
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_core
        juce::juce_data_structures
        juce::juce_dsp
        juce::juce_events
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

target_compile_definitions(lumivarex_juce
    PUBLIC
        JUCE_PLUGINHOST_VST3=1
        # The editor's web view runs in a helper process of our own (LumivarexWebView), so JUCE's
        # browser, and with it GTK and WebKit, stays out of the plug-in.
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0
        JUCE_USE_MP3AUDIOFORMAT=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_MODAL_LOOPS_PERMITTED=1
    INTERFACE
        $<TARGET_PROPERTY:lumivarex_juce,COMPILE_DEFINITIONS>)

target_include_directories(lumivarex_juce
    INTERFACE
        $<TARGET_PROPERTY:lumivarex_juce,INCLUDE_DIRECTORIES>)

find_package(PkgConfig REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/StaticLibraries.cmake)
lumivarex_use_static_juce_dependencies()
# Sealing per-user secrets in files uses libsodium (static); the desktop's secret service libsecret.
pkg_check_modules(LUMIVAREX_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(lumivarex_juce PUBLIC lumivarex_static_codecs)

set_target_properties(lumivarex_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
