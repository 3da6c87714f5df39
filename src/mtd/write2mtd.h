// SPDX-License-Identifier: MIT
// The run on a device: write2mtd sets the device up (its node and
// geometry), guards it, erases it and copies the component, or with
// --check stops before the erase. The rooms behind them have
// headers of their own: guard.h (the device-use checks), protect.h
// (locked erase blocks), copy.h (the copy and the read-back), skip.h
// (the run that skips unchanged blocks), progress.h (progress lines for
// a program), stop.h (stop signals after the erase began).
#pragma once

#include <cstdint>
#include <mtd/mtd-user.h>

#include "../image.h"
#include "blockplan.h"
#include "copy.h"
#include "runopts.h"

// Erases the whole device mtd_index, then writes len bytes of the image
// from offset to its start and reads them back. Before the erase, the
// component is read once: into memory when the image is not a regular
// file (it may share flash with the device), else into digests that what
// the read-back finds must match. Returns 0, or -1
// after a message; exits with status 1 when the device can't be set up,
// can't be used safely (part is its partition, whose name the mount
// check looks for), can't be erased, or the header read again no longer
// places the component at offset (or, with opt->component_sha256, the
// component does not have that SHA-256). Stop signals from the erase on
// end the process with a message and status 128 + the signal's number.
//
// With opt->check, does everything before the first erase, with the same
// refusals, then prints what would be erased and written instead of
// doing it: 0, or -1 for a negative length.
//
// With opt->skip_unchanged, leaves alone the erase blocks that already
// hold what they must when the run ends (the component's bytes, then
// 0xFF to the partition's end): the partition is read first, only the
// blocks that differ are erased and written, and the whole partition is
// read back. Progress lines go to opt->progress_fd.
int write2mtd(int mtd_index, int image_fd, int32_t len, const char *image_path,
	      int32_t offset, enum partition part, const struct run_options *opt);

// The erase over the blocks a run erases: every block of the partition
// when differs is nullptr (the whole install), else those that differ
// (blockplan.h). "Begin erasing:", a dot per block as it is erased, then
// a line feed; progress lines to progress_fd (progress.h). Ends the
// process (status 1) when a block can't be erased.
void erase_blocks_or_exit(int dev, const char *device_path, const struct block_geometry *g,
			  const unsigned char *differs, int progress_fd);

// After the erase, the same for both runs: the heading "Write a part of
// IMAGE( LENByte ) to DEVICE:", the copy (the whole component, or with
// differs the blocks that differ, then the line of the blocks kept), and
// the read-back (of the component, or of the whole partition).
enum run_result copy_and_verify(int dev, const struct image_source *src,
				const char *device_path, const struct block_geometry *g,
				const unsigned char *differs, int progress_fd);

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
