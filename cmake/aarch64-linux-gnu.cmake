# Cross-compiles for linux_arm64 with Debian's cross compiler (g++-aarch64-linux-gnu) against a
# directory holding Debian's arm64 library packages unpacked (scripts/install-deps.sh --arm64
# makes it). protoc and grpc_cpp_plugin run on the build machine: its own packages, of the same
# Debian release and so of the same versions as the arm64 libraries.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         [-DVANTORA_ARM64_SYSROOT=DIR] ...
# The directory is VANTORA_ARM64_SYSROOT (cache entry or environment variable), by default
# /opt/vantora/sysroot-arm64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

if(NOT VANTORA_ARM64_SYSROOT)
  if(DEFINED ENV{VANTORA_ARM64_SYSROOT})
    set(VANTORA_ARM64_SYSROOT "$ENV{VANTORA_ARM64_SYSROOT}")
  else()
    set(VANTORA_ARM64_SYSROOT /opt/vantora/sysroot-arm64)
  endif()
endif()
if(NOT EXISTS "${VANTORA_ARM64_SYSROOT}/usr/include/aarch64-linux-gnu")
  message(FATAL_ERROR "no arm64 libraries in ${VANTORA_ARM64_SYSROOT}: run "
                      "scripts/install-deps.sh --arm64 (or set VANTORA_ARM64_SYSROOT)")
endif()
# try_compile runs this file again in a fresh project: it needs the directory there too.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTORA_ARM64_SYSROOT)
set(ENV{VANTORA_ARM64_SYSROOT} "${VANTORA_ARM64_SYSROOT}")

set(CMAKE_SYSROOT "${VANTORA_ARM64_SYSROOT}")
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries, headers and CMake packages from the arm64 directory only; programs (protoc,
# grpc_cpp_plugin, pkg-config) from the build machine.
set(CMAKE_FIND_ROOT_PATH "${VANTORA_ARM64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(ENV{PKG_CONFIG_LIBDIR}
    "${VANTORA_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${VANTORA_ARM64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VANTORA_ARM64_SYSROOT}")
unset(ENV{PKG_CONFIG_PATH})
