# The MP3 decoder of Debian's JUCE trusts the indices a damaged frame gives it and writes past its
# arrays (see the patch's own notes). The shared JUCE library compiles the audio formats module
# from a patched copy of the decoder (lumivarex_compile_patched_juce_module); every other module
# still comes from Debian's JUCE but juce_core (PatchedCore.cmake).

include("${CMAKE_CURRENT_LIST_DIR}/PatchJuceFile.cmake")

lumivarex_compile_patched_juce_module(juce_audio_formats
    "codecs/juce_MP3AudioFormat.cpp|juce-mp3-decoder-frame-bounds.patch")
