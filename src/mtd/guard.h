// SPDX-License-Identifier: MIT
// The device-use checks write2mtd makes before the first erase, in their
// order (guard.cpp). Each piece has its own header: the mount table
// (mountinfo.h), the lock (lock.h), the mtdblock hold (blockcache.h) and
// which devices share flash (sharing.h).
#pragma once

// Refuses an image that is the partition itself, a partition that carries
// a mounted file system or UBI, an image stored on the partition's flash,
// a device another run is installing to and one whose mtdblock node is
// held exclusively; holds that node, flushed. Each refusal ends the
// process through device_exit().
void guard_mtd_or_exit(int dev, int mtd_index, const char *device_path,
		       int image_fd, const char *image_path, const char *label);
