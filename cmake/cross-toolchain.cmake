# SPDX-License-Identifier: MIT
# The common part of the toolchain files for Debian's cross compilers:
# the including file sets CROSS_TRIPLET (the compiler's prefix, which is
# also the sysroot under /usr), CROSS_PROCESSOR, CROSS_DEB_ARCH (the
# Debian architecture) and CROSS_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the test programs under user-mode QEMU (qemu-user-static).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_QEMU} -L /usr/${CROSS_TRIPLET})

# The target's libsodium: Debian's libsodium-dev for CROSS_DEB_ARCH,
# unpacked (not installed) by `tools/install-deps build` into the
# project's cache, $FWINSTALL_CACHE, else $XDG_CACHE_HOME/fwinstall, else
# ~/.cache/fwinstall.
if(NOT "$ENV{FWINSTALL_CACHE}" STREQUAL "")
  set(cross_cache "$ENV{FWINSTALL_CACHE}")
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(cross_cache "$ENV{XDG_CACHE_HOME}/fwinstall")
else()
  set(cross_cache "$ENV{HOME}/.cache/fwinstall")
endif()
set(FWINSTALL_SODIUM_ROOT "${cross_cache}/libsodium/${CROSS_DEB_ARCH}" CACHE PATH
  "Tree of Debian's libsodium-dev and libsodium23 unpacked for the target (usr/include, usr/lib/TRIPLET, DEBIAN/PACKAGE/), which the build takes libsodium from; empty: the compiler's own search paths")
# OpenSSL's libcrypto, for the SHA-256, the same way: Debian's libssl-dev
# for CROSS_DEB_ARCH, unpacked in the same cache.
set(FWINSTALL_OPENSSL_ROOT "${cross_cache}/openssl/${CROSS_DEB_ARCH}" CACHE PATH
  "Tree of Debian's libssl-dev and libssl3 unpacked for the target (usr/include, usr/include/TRIPLET, usr/lib/TRIPLET, DEBIAN/PACKAGE/), which the build takes libcrypto from; empty: the compiler's own search paths")
