# JUCE's modules compiled once into one static library, quarniva_juce.
# The module targets are INTERFACE libraries: they are linked PRIVATE here so their
# sources build only in this library, and their include directories and compile
# definitions are re-exported to every consumer.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUARNIVA_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg zlib)

# JUCE's recommended flags set -g -O0 for Debug builds; options that must win over them
# come after them, from this target.
add_library(quarniva_sanitizer_flags INTERFACE)
if(QUARNIVA_SANITIZE STREQUAL "thread")
    # ThreadSanitizer slows code most, and its reports need no more than line tables.
    target_compile_options(quarniva_sanitizer_flags INTERFACE -O1 -g1)
endif()

add_library(quarniva_juce STATIC)
target_link_libraries(quarniva_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_gui_extra
    PUBLIC
        PkgConfig::QUARNIVA_IMAGE_LIBS
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags
        quarniva_sanitizer_flags)

target_compile_definitions(quarniva_juce
    PUBLIC
        JUCE_STANDALONE_APPLICATION=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_PLUGINHOST_VST=0
        JUCE_PLUGINHOST_AU=0
        JUCE_ALSA=1
        JUCE_JACK=1
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        JUCE_INCLUDE_ZLIB_CODE=0
        JUCE_USE_XSHM=1
    INTERFACE
        $<TARGET_PROPERTY:quarniva_juce,COMPILE_DEFINITIONS>)

target_include_directories(quarniva_juce
    INTERFACE
        $<TARGET_PROPERTY:quarniva_juce,INCLUDE_DIRECTORIES>)

set_target_properties(quarniva_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    VISIBILITY_INLINES_HIDDEN ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
