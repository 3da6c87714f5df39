// SPDX-License-Identifier: MIT
// The device-use checks made before the first erase (guard.cpp), each
// one refusal; check_before_erase_or_exit() in write2mtd.cpp puts them
// in order with the others. The checks on the standard streams and the
// progress descriptor, which main makes before anything is opened, are
// here too. Each piece they ask has its own header: the mount table
// (mountinfo.h), the lock (lock.h), the mtdblock hold (blockcache.h)
// and which devices share flash (sharing.h). Every refusal ends the
// process with a message and status 1 (device_exit() for the device's).
#pragma once

#include <sys/stat.h>

#include "sharing.h"

// Progress and messages never belong on flash: a standard output or
// error that is an MTD device, or lies on any MTD flash (a block device
// stacked on an mtdblock, a file on a file system there), is refused
// before anything is written to either.
void refuse_mtd_stdio_or_exit(void);
// The progress descriptor fd: refused when it is not open for writing,
// or is an MTD device or on MTD flash.
void refuse_progress_fd_or_exit(int fd);
// Standard output, standard error or the progress descriptor (-1: none)
// that is the image file itself (the same file, or a block device of
// the same number) is refused before anything is written to it or opened
// for writing: what the run prints would land in the bytes it installs.
// A standard stream that is the image goes to /dev/null first.
void refuse_output_on_image_or_exit(int image_fd, const char *image_path, int progress_fd);

// What the device checks ask: the shared set of the partition (mtd_index,
// labelled label) and the image as fstat shows it.
struct guard_view {
	struct shared_set set;
	bool have_image;
	struct stat image;
};
void read_guard_view(int mtd_index, const char *label, int image_fd, struct guard_view *v);
void free_guard_view(struct guard_view *v);

// An image that is the partition's own device node.
void refuse_own_node_or_exit(const struct guard_view *v, int mtd_index,
			     const char *device_path, const char *image_path);
// A file system mounted from any member of the set.
void refuse_mounted_or_exit(const struct shared_set *set, const char *device_path);
// UBI attached to any member.
void refuse_ubi_or_exit(const struct shared_set *set, const char *device_path);
// An image stored on a file system of any member, mounted or not.
void refuse_image_on_set_or_exit(const struct guard_view *v, const char *device_path,
				 const char *image_path);
// Takes the run's lock on the device, dev; refuses one another run (or a
// read lock) holds on any member.
void lock_or_exit(int dev, const struct shared_set *set, const char *device_path);
// Holds every member's mtdblock node for the run; refuses one held open
// exclusively.
void hold_mtdblocks_or_exit(const struct shared_set *set, const char *device_path);
