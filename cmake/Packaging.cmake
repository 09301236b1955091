# Installation (cmake --install) and the Debian package (cpack in the build folder):
# the binary and its manual page, the desktop menu entry, its icons in the hicolor theme,
# the AppStream entry, and the documentation Debian asks of every package (copyright,
# changelog). The files come from packaging/; packaging/make-icons.py draws the icons.

include(GNUInstallDirs)

set(VR_APP_ID "com.quillonaudioware.VorlanRecorder")
set(VR_DESKTOP_ID "${VR_APP_ID}.desktop")
set(VR_BINARY_NAME "VorlanRecorder")   # the desktop entry's Exec names it too
set(vr_packaging_dir "${PROJECT_SOURCE_DIR}/packaging")

set(VR_PACKAGE_NAME vorlan-recorder)
set(VR_PACKAGE_MAINTAINER "${VR_MAKER_NAME} <packages@quillonaudioware.com>"
    CACHE STRING "Maintainer field of the Debian package and signer of its changelog")
if(VR_PACKAGE_MAINTAINER STREQUAL "${VR_MAKER_NAME} <packages@example.com>")   # an older stand-in
    set_property(CACHE VR_PACKAGE_MAINTAINER PROPERTY VALUE "${VR_MAKER_NAME} <packages@quillonaudioware.com>")
endif()
set(vr_doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${VR_PACKAGE_NAME}")

# A software centre shows the homepage only where there is one.
if(VR_WEBSITE_URL)
    set(VR_METAINFO_HOMEPAGE "<url type=\"homepage\">${VR_WEBSITE_URL}</url>")
else()
    set(VR_METAINFO_HOMEPAGE "")
endif()
configure_file("${vr_packaging_dir}/${VR_APP_ID}.metainfo.xml.in"
               "${PROJECT_BINARY_DIR}/packaging/${VR_APP_ID}.metainfo.xml" @ONLY)
configure_file("${vr_packaging_dir}/${VR_DESKTOP_ID}.in"
               "${PROJECT_BINARY_DIR}/packaging/${VR_DESKTOP_ID}" @ONLY)

install(TARGETS VorlanRecorder RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_BINARY_DIR}/packaging/${VR_DESKTOP_ID}"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PROJECT_BINARY_DIR}/packaging/${VR_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(DIRECTORY "${vr_packaging_dir}/icons/"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor"
        FILES_MATCHING PATTERN "*.png")

# Compressed as Debian's tools do (-9, no name or time stamp), so the same sources give the
# same bytes. A version without a Debian revision makes a native package, whose changelog
# is changelog.gz.
function(vr_gzip source destination)
    get_filename_component(name "${source}" NAME)
    execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${PROJECT_BINARY_DIR}/packaging/${name}.gz"
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "gzip ${source} failed")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
    install(FILES "${PROJECT_BINARY_DIR}/packaging/${name}.gz" DESTINATION "${destination}")
endfunction()
configure_file("${vr_packaging_dir}/changelog.in" "${PROJECT_BINARY_DIR}/packaging/changelog" @ONLY)
vr_gzip("${PROJECT_BINARY_DIR}/packaging/changelog" "${vr_doc_dir}")
vr_gzip("${vr_packaging_dir}/${VR_BINARY_NAME}.1" "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${vr_packaging_dir}/copyright" DESTINATION "${vr_doc_dir}")
# AppStream takes screenshots only from a web address; without one the package carries it.
install(FILES "${PROJECT_SOURCE_DIR}/docs/screenshot.png" DESTINATION "${vr_doc_dir}")

#==============================================================================
# The Debian package, for the architecture being built (vr_deb_architecture, from
# cmake/Hardening.cmake).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${VR_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${VR_MAKER_NAME}")
set(CPACK_PACKAGE_CONTACT "${VR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multichannel audio recorder, one WAV file per input channel")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "${VR_PRODUCT_NAME} records the input channels of an ALSA audio interface,\n"
    "each ticked channel into a mono WAV file of its own, all started by one\n"
    "Record button and stopped by one Stop button, with live level meters, an\n"
    "elapsed-time counter and the free space and recording time left on the\n"
    "target disk.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${vr_deb_architecture}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(VR_WEBSITE_URL)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VR_WEBSITE_URL}")
endif()
# dpkg-shlibdeps finds the libraries the binary links, in the folder of the binary's own
# architecture. The framework opens its X11 libraries itself at run time by name, so
# nothing tells shlibdeps about them; libX11 is named too, whether linked or not.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxinerama1, libxrandr2, libxcursor1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")   # opens the web links in the browser

include(CPack)
