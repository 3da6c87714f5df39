// SPDX-License-Identifier: MIT
// The device-use checks write2mtd makes before the first erase, in their
// order (guard.cpp), and the one main makes on the standard streams. Each piece has its own header: the mount table
// (mountinfo.h), the lock (lock.h), the mtdblock hold (blockcache.h) and
// which devices share flash (sharing.h).
#pragma once

// Progress and messages never belong on flash: a standard output or
// error that is an MTD device, or lies on any MTD flash (a block device
// stacked on an mtdblock, a file on a file system there), is refused
// (status 1, with a message on standard error) before anything is
// written to either.
void refuse_mtd_stdio_or_exit(void);

// Refuses an image that is the partition itself, a partition that carries
// a mounted file system or UBI, an image stored on the partition's flash,
// a device another run is installing to and one whose mtdblock node is
// held exclusively; holds that node, flushed. Each refusal ends the
// process through device_exit().
void guard_mtd_or_exit(int dev, int mtd_index, const char *device_path,
		       int image_fd, const char *image_path, const char *label);
