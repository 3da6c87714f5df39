# SPDX-License-Identifier: MIT
# Debian's cross compiler for 64-bit ARM
# (packages g++-aarch64-linux-gnu, libc6-dev-arm64-cross).
set(CROSS_TRIPLET aarch64-linux-gnu)
set(CROSS_PROCESSOR aarch64)
set(CROSS_DEB_ARCH arm64)
set(CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake)
