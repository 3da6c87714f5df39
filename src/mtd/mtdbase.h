// SPDX-License-Identifier: MIT
// What several flash rooms share: the size of the copy's pieces and the
// names of an MTD device's character nodes. No room includes another's
// header for these.
#pragma once

#include <cstddef>

// Bytes copied per piece: the grid every run writes on.
constexpr int MTD_CHUNK = 1024;

// "/dev/mtd/%d" or "/dev/mtd%d" for any int, with its terminator.
constexpr size_t MTD_PATH_SIZE = sizeof "/dev/mtd/-2147483648";

// The devfs-style name of MTD device mtd_index's character node
// ("/dev/mtd/N"), then the udev/mdev one ("/dev/mtdN").
void mtd_devfs_path(int mtd_index, char path[MTD_PATH_SIZE]);
void mtd_udev_path(int mtd_index, char path[MTD_PATH_SIZE]);
