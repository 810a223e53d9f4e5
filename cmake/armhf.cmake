# Cross build for the board: 32-bit ARM, hard-float ABI (Debian armhf).
#
# A vendor's toolchain and sysroot build it as well:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake \
#         -DUPDATE_CROSS_PREFIX=/opt/vendor/bin/arm-vendor-linux-gnueabihf- \
#         -DCMAKE_SYSROOT=/opt/vendor/sysroot ...
# The compilers and binutils are PREFIXgcc, PREFIXg++, PREFIXstrip...;
# headers, libraries and pkg-config's .pc files all come from the sysroot.
# Without a sysroot the build takes Debian's cross compiler and the armhf
# libraries of Debian's multiarch packages (scripts/install-deps --arm), and
# its programs run on the build machine through qemu user emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(UPDATE_CROSS_TRIPLE arm-linux-gnueabihf)
set(UPDATE_CROSS_PREFIX "${UPDATE_CROSS_TRIPLE}-" CACHE STRING
    "Prefix of the cross compiler and binutils (a path may lead it)")
# try_compile projects read this file again: they get the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UPDATE_CROSS_PREFIX)
set(CMAKE_C_COMPILER ${UPDATE_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${UPDATE_CROSS_PREFIX}g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${UPDATE_CROSS_TRIPLE})

# 64-bit time_t on the board too (it needs the 64-bit file offsets that
# every build has): dates after January 2038 in the log and the tool's own
# time keeping stay right. No interface of the libraries the tool uses
# passes a time value: of libcurl it uses the easy interface with long,
# double and curl_off_t values only (not curl_getdate, the struct
# curl_fileinfo of wildcard transfers, or CURLINFO_FILETIME), and Mini-XML
# has none; libc and libstdc++ pick their 64-bit entry points by this
# setting.
set(UPDATE_TIME_BITS 64)
# The C library's 64-bit time interfaces (_TIME_BITS=64 on 32-bit targets).
set(UPDATE_TIME64_GLIBC 2.34)

# The board's own software is C: it holds no libstdc++ and maybe no
# libgcc_s. The C++ runtime is linked into the tool, and unused sections
# are dropped (-DUPDATE_STATIC_CXX_RUNTIME=OFF links them as libraries).
if(NOT DEFINED UPDATE_STATIC_CXX_RUNTIME)
  set(UPDATE_STATIC_CXX_RUNTIME ON)
endif()

# Build programs always from the host; everything else from the sysroot
# (or, without one, from the cross compiler's tree and the multiarch
# directories found through the plain system paths and
# CMAKE_LIBRARY_ARCHITECTURE).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
if(CMAKE_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  # The sysroot's C library must have the 64-bit time interfaces: a board
  # on an older one gets a tool that fails to load or keeps 32-bit dates.
  # Its features.h says the version; this file is read before any compiler
  # runs, so the refusal names the cause rather than a failing probe.
  set(features ${CMAKE_SYSROOT}/usr/include/features.h)
  if(NOT EXISTS ${features})
    message(FATAL_ERROR "CMAKE_SYSROOT ${CMAKE_SYSROOT} has no usr/include/features.h: "
                        "not a glibc sysroot")
  endif()
  file(STRINGS ${features} glibc REGEX "^#[ \t]*define[ \t]+__GLIBC(_MINOR)?__[ \t]+[0-9]+")
  string(REGEX REPLACE ".*__GLIBC__[ \t]+([0-9]+).*" "\\1" major "${glibc}")
  string(REGEX REPLACE ".*__GLIBC_MINOR__[ \t]+([0-9]+).*" "\\1" minor "${glibc}")
  if(NOT major MATCHES "^[0-9]+$" OR NOT minor MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${features} names no glibc version")
  endif()
  if("${major}.${minor}" VERSION_LESS UPDATE_TIME64_GLIBC)
    message(FATAL_ERROR "the sysroot's C library is glibc ${major}.${minor}; the board build "
                        "needs glibc ${UPDATE_TIME64_GLIBC} or later (64-bit time_t)")
  endif()
  # Programs of the build (tests, gtest discovery) run only where an
  # emulator is given: -DCMAKE_CROSSCOMPILING_EMULATOR="qemu-arm;-L;SYSROOT".
  # pkg-config reads the sysroot's .pc files only and puts the sysroot in
  # front of the paths they give.
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CMAKE_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR}
      "${CMAKE_SYSROOT}/usr/lib/${UPDATE_CROSS_TRIPLE}/pkgconfig:${CMAKE_SYSROOT}/usr/lib/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
else()
  # Debian's multiarch layout on the build machine.
  set(CMAKE_FIND_ROOT_PATH /usr/${UPDATE_CROSS_TRIPLE})
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
  # pkg-config must see only the armhf .pc files.
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${UPDATE_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
  # Test programs (and gtest discovery) run under user emulation. No -L:
  # the armhf loader and libc are installed at their multiarch places, and
  # mixing them with the cross tree's copies breaks threaded programs.
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static)
endif()
