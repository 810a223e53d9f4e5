# Cross build for the board: 32-bit ARM, hard-float ABI (Debian armhf).
# The armhf libraries come from Debian's multiarch packages
# (scripts/install-deps --arm); programs built here run on the build machine
# through qemu user emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(UPDATE_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${UPDATE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${UPDATE_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${UPDATE_CROSS_TRIPLE})

# Headers and libraries: the cross compiler's own tree and the multiarch
# directories of the armhf packages (found through the plain system paths and
# CMAKE_LIBRARY_ARCHITECTURE); build programs always from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${UPDATE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# 64-bit time_t on the board too (glibc 2.34 and later; it needs the 64-bit
# file offsets that every build has): dates after January 2038 in the log
# and the tool's own time keeping stay right. No interface of the libraries
# the tool uses passes a time value: of libcurl it uses the easy interface
# with long, double and curl_off_t values only (not curl_getdate, the
# struct curl_fileinfo of wildcard transfers, or CURLINFO_FILETIME), and
# Mini-XML has none; libc and libstdc++ pick their 64-bit entry points by
# this setting.
set(UPDATE_TIME_BITS 64)

# pkg-config must see only the armhf .pc files.
set(ENV{PKG_CONFIG_LIBDIR}
    /usr/lib/${UPDATE_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)

# Test programs (and gtest discovery) run under user emulation. No -L: the
# armhf loader and libc are installed at their multiarch places, and mixing
# them with the cross tree's copies breaks threaded programs.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static)
