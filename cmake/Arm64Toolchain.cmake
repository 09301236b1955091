# Cross-compiles for 64-bit ARM Linux on a Debian amd64 machine, with Debian's cross
# compiler (crossbuild-essential-arm64) and the :arm64 development packages, which the
# multiarch layout installs beside the build machine's own (/usr/lib/aarch64-linux-gnu).
# Programs built here run on the build machine under qemu's user-mode emulation
# (qemu-user): ctest and the test discovery prefix them with CMAKE_CROSSCOMPILING_EMULATOR.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/Arm64Toolchain.cmake
#
# scripts/arm64.sh installs all of it and runs the arm64 build and tests.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VR_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER "${VR_CROSS_TRIPLET}-gcc")
set(CMAKE_CXX_COMPILER "${VR_CROSS_TRIPLET}-g++")
set(CMAKE_LIBRARY_ARCHITECTURE "${VR_CROSS_TRIPLET}")

# The multiarch layout shares one root with the build machine: libraries and CMake
# package files are told apart by the architecture folder, which CMake searches
# through CMAKE_LIBRARY_ARCHITECTURE. pkg-config needs to be told.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${VR_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Plain qemu-aarch64 runs the program with the arm64 loader and C library of
# libc6:arm64. Giving it -L /usr/aarch64-linux-gnu instead would mix in the cross
# toolchain's own C library, and the program hangs on its first thread.
find_program(VR_QEMU_AARCH64 qemu-aarch64)
if(VR_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VR_QEMU_AARCH64}")
endif()
