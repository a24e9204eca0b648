# Cross build for 64-bit ARM Linux with Debian's cross compiler, against the
# arm64 builds of the dependencies that `scripts/setup.sh --cross aarch64`
# installs beside the native ones (multiarch, under /usr/lib/aarch64-linux-gnu).
# The tests run through qemu-user, so no binfmt registration is needed:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The dependencies live in the host's own prefix, one directory per
# architecture; naming it keeps find_package and find_library off the native
# (x86-64) copies.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# qemu finds the binaries' arm64 loader and libraries in the multiarch
# directories the dependencies were installed into. Its -L option would
# take the loader from the cross compiler's own copy of glibc instead, a
# different build than the libc6:arm64 that the libraries then load (with
# it, the store tests hung here).
find_program(QUARN_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUARN_QEMU_AARCH64})
