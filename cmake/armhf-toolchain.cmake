# SPDX-License-Identifier: MIT
# Debian's cross compiler for 32-bit ARM, hard-float EABI
# (packages g++-arm-linux-gnueabihf, libc6-dev-armhf-cross).
set(CROSS_TRIPLET arm-linux-gnueabihf)
set(CROSS_PROCESSOR arm)
set(CROSS_DEB_ARCH armhf)
set(CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake)
