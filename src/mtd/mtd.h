// SPDX-License-Identifier: MIT
// Flash partition access: finding a partition's MTD device by its label,
// refusing a standard stream that is flash, and erasing and programming
// the device. The rooms behind it have headers of their own: guard.h
// (the device-use checks, with mountinfo.h, lock.h, blockcache.h and
// sharing.h), protect.h (locked erase blocks), progress.h (progress lines
// for a program), stop.h (stop signals after the erase began).
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mtd/mtd-user.h>
#include <sys/types.h>

#include "../image.h"

// Bytes copied per piece, and the lookup's line buffer.
constexpr int MTD_CHUNK = 1024, MTD_LINE_SIZE = 64;

// "/dev/mtd/%d" or "/dev/mtd%d" for any int, with its terminator.
constexpr size_t MTD_PATH_SIZE = sizeof "/dev/mtd/-2147483648";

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
// the read-back finds must match. Returns 0, or -1
// after a message; exits with status 1 when the device can't be set up,
// can't be used safely (part is its partition, whose name the mount
// check looks for), can't be erased, or the header read again no longer
// places the component at offset. Stop signals from the erase on end the
// process with a message and status 128 + the signal's number.
int write2mtd(int mtd_index, int image_fd, int32_t len,
	      const char *image_path, int32_t offset, enum partition part);

// Does everything write2mtd does before the first erase, with the same
// refusals, then prints what would be erased and written instead of
// doing it: 0, or -1 for a negative length.
int check2mtd(int mtd_index, int image_fd, int32_t len,
	      const char *image_path, int32_t offset, enum partition part);

// With on, write2mtd and check2mtd leave alone the erase blocks that
// already hold what they must when the run ends (the component's bytes,
// then 0xFF to the partition's end): the partition is read first, only
// the blocks that differ are erased and written, and the whole partition
// is read back. Off (the default): the whole device is erased.
void set_skip_unchanged(bool on);
// With fd >= 0, the erase, the copy and the read-back also write lines
// "PHASE DONE TOTAL" to descriptor fd (progress.h). fd must be open for
// writing; -1 (the default) writes none.
void set_progress_fd(int fd);

// Progress and messages never belong on flash: a standard output or
// error that is an MTD device, or lies on any MTD flash (a block device
// stacked on an mtdblock, a file on a file system there), is refused
// (status 1, with a message on standard error) before anything is
// written to either.
void refuse_mtd_stdio_or_exit(void);

// Why a device of this geometry can't take a component of len >= 0
// bytes, checked in this order, or MTD_FITS.
enum mtd_geometry {
	MTD_FITS,
	MTD_IS_NAND,
	MTD_NO_ERASESIZE,
	MTD_WRITESIZE,		// 1024 or the tail is no multiple of writesize
	MTD_TOO_SMALL,
};
enum mtd_geometry geometry_problem(const struct mtd_info_user *info, int32_t len);
