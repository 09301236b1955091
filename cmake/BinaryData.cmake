# Embedded resources: the pictures in resources/ and a TrueType font taken from the
# build machine, turned into BinaryData.h/.cpp in the build folder at build time.
#
# The generator is a CMake script run with `cmake -P`, so nothing has to be compiled
# for the build host and the same rule works when cross-compiling.

set(VR_FONT_FILE "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    CACHE FILEPATH "TrueType font embedded as the default sans-serif typeface (Debian: fonts-dejavu-core)")

if(NOT EXISTS "${VR_FONT_FILE}")
    message(FATAL_ERROR "Font '${VR_FONT_FILE}' not found. Install fonts-dejavu-core "
                        "or set -DVR_FONT_FILE=<path to a .ttf file>.")
endif()

set(vr_resources_dir "${CMAKE_CURRENT_LIST_DIR}/../resources")
get_filename_component(vr_resources_dir "${vr_resources_dir}" ABSOLUTE)

# Original file name and source path of each resource, in the order of the name list;
# the resource name is the original file name made into a C identifier.
set(vr_resource_original_names
    tray_icon.png verdana.ttf ico_new2_white_transp.png ico_new.png icoFile.png PaypalButton.png
    logo_quillon.png keyBoff.png keyBon.png keyWoff.png keyWon.png)
set(vr_resource_files)
foreach(original_name IN LISTS vr_resource_original_names)
    if(original_name STREQUAL "verdana.ttf")
        list(APPEND vr_resource_files "${VR_FONT_FILE}")
    else()
        list(APPEND vr_resource_files "${vr_resources_dir}/${original_name}")
    endif()
endforeach()

set(vr_binarydata_dir "${PROJECT_BINARY_DIR}/generated/BinaryData")
set(vr_binarydata_manifest "${vr_binarydata_dir}/manifest.cmake")
set(vr_binarydata_generator "${CMAKE_CURRENT_LIST_DIR}/BinaryDataGenerate.cmake")

# The manifest only changes when the list or a path changes, so a new font path also
# regenerates the sources under generators that do not track command lines.
file(CONFIGURE OUTPUT "${vr_binarydata_manifest}" @ONLY CONTENT
"set(BINARYDATA_ORIGINAL_NAMES \"@vr_resource_original_names@\")
set(BINARYDATA_FILES \"@vr_resource_files@\")
")

add_custom_command(
    OUTPUT "${vr_binarydata_dir}/BinaryData.h" "${vr_binarydata_dir}/BinaryData.cpp"
    COMMAND "${CMAKE_COMMAND}" "-DMANIFEST=${vr_binarydata_manifest}" "-DOUTPUT_DIR=${vr_binarydata_dir}"
            -P "${vr_binarydata_generator}"
    DEPENDS ${vr_resource_files} "${vr_binarydata_manifest}" "${vr_binarydata_generator}"
    COMMENT "Generating BinaryData.h and BinaryData.cpp"
    VERBATIM)

add_library(vr_binarydata STATIC
    "${vr_binarydata_dir}/BinaryData.h"
    "${vr_binarydata_dir}/BinaryData.cpp")
target_include_directories(vr_binarydata PUBLIC "${vr_binarydata_dir}")
target_compile_features(vr_binarydata PUBLIC cxx_std_17)
set_target_properties(vr_binarydata PROPERTIES POSITION_INDEPENDENT_CODE ON)
