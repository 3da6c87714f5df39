// SPDX-License-Identifier: MIT
// Flash partition access: finding a partition's MTD device by its label,
// and erasing and programming that device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mtd/mtd-user.h>
#include <sys/types.h>

// Bytes copied per piece, and the lookup's line buffer.
enum { MTD_CHUNK = 1024, MTD_LINE_SIZE = 64 };

// "/dev/mtd/%d" or "/dev/mtd%d" for any int, with its terminator.
enum { MTD_PATH_SIZE = sizeof "/dev/mtd/-2147483648" };

// Device number of the first /proc/mtd device line containing key, or
// -1. Ends the process through fatal() when /proc/mtd cannot be opened.
int find_mtd_index(const char *key);

// The same scan over any listing stream: the first line is a header
// (line -1), every further line is one device, however long it is. The
// number is the N of the matching line's leading "mtdN:" field, or its
// line count when it has none. Keys of MTD_LINE_SIZE bytes or more are
// never found.
int scan_mtd_listing(FILE *listing, const char *key);

// Erases the whole device mtd_index, then writes len bytes of the image
// from offset to its start and reads them back. Before the erase, the
// component is read once: into memory when the image is not a regular
// file (it may share flash with the device), else into digests that what
// the copy writes and the read-back finds must match. Returns 0, or -1
// after a message; exits with status 1 when the device can't be set up,
// can't be used safely (label is its partition name, for the mount
// check) or can't be erased. Stop signals from the erase on end the
// process with a message and status 128 + the signal's number.
int write2mtd(int mtd_index, int image_fd, int32_t len,
	      const char *image_path, int32_t offset, const char *label);

// Does everything write2mtd does before the first erase, with the same
// refusals, then prints what would be erased and written instead of
// doing it: 0, or -1 for a negative length.
int check2mtd(int mtd_index, int image_fd, int32_t len,
	      const char *image_path, int32_t offset, const char *label);

// Why a device of this geometry can't take a component of len >= 0
// bytes, checked in this order, or MTD_FITS.
enum {
	MTD_FITS,
	MTD_IS_NAND,
	MTD_NO_ERASESIZE,
	MTD_WRITESIZE,		// 1024 or the tail is no multiple of writesize
	MTD_TOO_SMALL,
};
int geometry_problem(const struct mtd_info_user *info, int32_t len);

// Whether a file of this mode and device number is an MTD device node,
// character or block.
bool is_mtd_node(mode_t mode, dev_t rdev);

// Whether a file of this mode and device number is device mtd_index's
// own node: its MTD character node of either minor, or its mtdblock.
bool is_own_node(mode_t mode, dev_t rdev, int mtd_index);

// Whether a /proc/self/mountinfo stream shows a filesystem mounted from
// device mtd_index: device field 31:N (mtdblock N, which MTD filesystems
// report too), or source mtd:LABEL, mtdN or /dev/mtdblockN. The first
// such mount point, unescaped, is put in mount_point.
bool scan_mountinfo(FILE *mountinfo, int mtd_index, const char *label,
		    char *mount_point, size_t size);

// Takes the device's exclusive lock, keyed on its device number: 0, 1
// when another process holds it, or -1 with errno set (ENOSYS when the
// kernel has neither of the two locks).
int lock_mtd(int dev);

// How one of the two locks went, and what the two make together: busy
// when either is taken elsewhere, else an error when either failed, else
// held when either is held; missing when the kernel has neither.
enum { LOCK_HELD, LOCK_BUSY, LOCK_ERROR, LOCK_MISSING };
int lock_failure(int err, bool by_file);	// after a failed bind or flock
int lock_outcome(int by_socket, int by_file);

// The copy moves len / 1024 full chunks, then a tail of 0 to 1023 bytes.
struct chunk_plan {
	int32_t chunks;
	int32_t tail;
};
struct chunk_plan plan_chunks(int32_t len);

// Whether the copy prints a dot before full chunk i: once per erase
// block begun, like the erase row.
bool copy_dot_before(int32_t chunk, uint32_t erasesize);
