# SPDX-License-Identifier: MIT
# Debian's cross compiler for 32-bit ARM, soft-float EABI: armel, for
# ARMv5 and ARMv6 boards (packages g++-arm-linux-gnueabi,
# libc6-dev-armel-cross).
set(CROSS_TRIPLET arm-linux-gnueabi)
set(CROSS_PROCESSOR arm)
set(CROSS_DEB_ARCH armel)
set(CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake)
