# Installation (cmake --install) and the Debian package (cpack in the build folder):
# the binary, the desktop menu entry, its icons in the hicolor theme and the AppStream
# entry. The files come from packaging/; packaging/make-icons.py draws the icons.

include(GNUInstallDirs)

set(VR_APP_ID "com.quillonaudioware.VorlanRecorder")
set(VR_DESKTOP_ID "${VR_APP_ID}.desktop")
set(VR_BINARY_NAME "VorlanRecorder")   # the desktop entry's Exec names it too
set(vr_packaging_dir "${PROJECT_SOURCE_DIR}/packaging")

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

#==============================================================================
# The Debian package, for the architecture being built (amd64, or arm64 with
# cmake/Arm64Toolchain.cmake).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(vr_deb_architecture arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
    set(vr_deb_architecture amd64)
else()
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE vr_deb_architecture
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

set(VR_PACKAGE_MAINTAINER "${VR_MAKER_NAME} <packages@example.com>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorlan-recorder)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${VR_MAKER_NAME}")
set(CPACK_PACKAGE_CONTACT "${VR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multichannel audio recorder, one WAV file per input channel")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "${VR_PRODUCT_NAME} records the input channels of an ALSA audio interface, each ticked\n"
    "channel into a mono WAV file of its own, all started by one Record button and\n"
    "stopped by one Stop button, with live level meters, an elapsed-time counter and\n"
    "the free space and recording time left on the target disk.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${vr_deb_architecture}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VR_WEBSITE_URL}")
# dpkg-shlibdeps finds the libraries the binary links, in the folder of the binary's own
# architecture. The framework opens its X11 libraries itself at run time by name, so
# nothing tells shlibdeps about them; libX11 is named too, whether linked or not.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxinerama1, libxrandr2, libxcursor1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")   # opens the web links in the browser

include(CPack)
