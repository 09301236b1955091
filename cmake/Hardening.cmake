# Debian's hardening flags, as dpkg-buildflags gives them with every feature on, for every
# target, JUCE included: the stack protector, fortified C library calls, format-string
# checks, and full RELRO with immediate binding (the compiler makes executables PIE by
# default). The build type keeps its own optimisation and debug information, and the build
# folder's name stays out of the flags so that ccache shares objects between folders. A
# sanitizer build keeps its own instrumentation instead.

# The Debian architecture being built (amd64, or arm64 with cmake/Arm64Toolchain.cmake);
# the package takes it too.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(vr_deb_architecture arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
    set(vr_deb_architecture amd64)
else()
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE vr_deb_architecture
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

option(VR_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)

function(vr_dpkg_buildflags name out)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                DEB_HOST_ARCH=${vr_deb_architecture} dpkg-buildflags --get ${name}
        OUTPUT_VARIABLE flags ERROR_VARIABLE errors RESULT_VARIABLE result
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${name} failed (${result}): ${errors}\n"
                            "Install dpkg-dev, or configure with -DVR_HARDENING=OFF.")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9sgz]?|-f(file|debug|macro)-prefix-map=.*)$")
    string(JOIN " " flags ${flags})
    set(${out} "${flags}" PARENT_SCOPE)
endfunction()

if(VR_HARDENING AND NOT VR_SANITIZE)
    vr_dpkg_buildflags(CPPFLAGS vr_cppflags)
    vr_dpkg_buildflags(CFLAGS vr_cflags)
    vr_dpkg_buildflags(CXXFLAGS vr_cxxflags)
    vr_dpkg_buildflags(LDFLAGS vr_ldflags)
    # Fortified calls need the optimiser; a Debug build (-O0) would only be warned about it.
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
        string(REGEX REPLACE "-D_FORTIFY_SOURCE=[0-9]+" "" vr_cppflags "${vr_cppflags}")
    endif()
    string(APPEND CMAKE_C_FLAGS " ${vr_cppflags} ${vr_cflags}")
    string(APPEND CMAKE_CXX_FLAGS " ${vr_cppflags} ${vr_cxxflags}")
    foreach(kind EXE SHARED MODULE)
        string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${vr_ldflags}")
    endforeach()
endif()
