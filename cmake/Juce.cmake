# JUCE, compiled here as one static library from the module sources.
# Point JUCE_MODULES_DIR at any JUCE 8 modules folder; by default the one that
# scripts/fetch-juce.sh unpacks from Debian's juce-modules-source-data.

set(JUCE_MODULES_DIR "${PROJECT_SOURCE_DIR}/third_party/juce/usr/share/juce/modules"
    CACHE PATH "Folder that holds the JUCE 8 modules (juce_core, juce_events, ...)")

if(NOT EXISTS "${JUCE_MODULES_DIR}/juce_core/juce_core.h")
    message(FATAL_ERROR "No JUCE modules in '${JUCE_MODULES_DIR}'. Run scripts/fetch-juce.sh "
                        "or set -DJUCE_MODULES_DIR=<path to JUCE 8 modules>.")
endif()

# scripts/fetch-juce.sh patches only the copy it fetches; a copy of the user's own is used as
# it is. The ALSA fixes are the ones whose absence a user feels, so say so when one is missing.
file(STRINGS "${JUCE_MODULES_DIR}/juce_audio_devices/native/juce_ALSA_linux.cpp" vr_juce_alsa_start
     REGEX "snd_pcm_start \\(inputDevice->handle\\)")
if(NOT vr_juce_alsa_start)
    message(STATUS "JUCE in ${JUCE_MODULES_DIR} is used unpatched (patches/juce not applied): "
                   "each open of a capture-only ALSA device waits about 2 s before its first block")
endif()
file(STRINGS "${JUCE_MODULES_DIR}/juce_audio_devices/native/juce_ALSA_linux.cpp" vr_juce_alsa_wide
     REGEX "largestBoundedChannelCount")
if(NOT vr_juce_alsa_wide)
    message(STATUS "JUCE in ${JUCE_MODULES_DIR} caps every ALSA device at 256 channels: "
                   "a device with more cannot be opened")
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(JUCE_DEPS REQUIRED IMPORTED_TARGET alsa freetype2 fontconfig zlib libpng)
find_package(JPEG REQUIRED)
find_package(Threads REQUIRED)

set(vr_juce_modules
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors juce_audio_utils)

set(vr_juce_sources
    "${JUCE_MODULES_DIR}/juce_core/juce_core_CompilationTime.cpp"
    "${JUCE_MODULES_DIR}/juce_graphics/juce_graphics_Harfbuzz.cpp"
    "${JUCE_MODULES_DIR}/juce_graphics/juce_graphics_Sheenbidi.c")
foreach(module IN LISTS vr_juce_modules)
    list(APPEND vr_juce_sources "${JUCE_MODULES_DIR}/${module}/${module}.cpp")
endforeach()

add_library(vr_juce STATIC ${vr_juce_sources})
target_include_directories(vr_juce SYSTEM PUBLIC "${JUCE_MODULES_DIR}")

set(vr_juce_definitions
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_ALSA=1
    JUCE_JACK=0
    JUCE_PLUGINHOST_VST=0
    JUCE_PLUGINHOST_VST3=0
    JUCE_PLUGINHOST_AU=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_PLUGINHOST_ARA=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_MODULE_AVAILABLE_juce_core=1
    JUCE_MODULE_AVAILABLE_juce_events=1
    JUCE_MODULE_AVAILABLE_juce_data_structures=1
    JUCE_MODULE_AVAILABLE_juce_graphics=1
    JUCE_MODULE_AVAILABLE_juce_gui_basics=1
    JUCE_MODULE_AVAILABLE_juce_gui_extra=1
    JUCE_MODULE_AVAILABLE_juce_audio_basics=1
    JUCE_MODULE_AVAILABLE_juce_audio_devices=1
    JUCE_MODULE_AVAILABLE_juce_audio_formats=1
    JUCE_MODULE_AVAILABLE_juce_audio_processors=1
    JUCE_MODULE_AVAILABLE_juce_audio_utils=1
    $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1>)
target_compile_definitions(vr_juce PUBLIC ${vr_juce_definitions})
target_compile_features(vr_juce PUBLIC cxx_std_17)
set_target_properties(vr_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(vr_juce PRIVATE -w)
target_link_libraries(vr_juce PUBLIC PkgConfig::JUCE_DEPS JPEG::JPEG Threads::Threads ${CMAKE_DL_LIBS} rt)
