// SPDX-License-Identifier: MIT
// The run that skips unchanged erase blocks (skip.cpp): the survey of
// the partition before the erase, in one pass with the read of the
// component, the copy of the blocks that differ, and the read-back of
// the blocks around them. The erase over the blocks
// and the order of it all are the run's (write2mtd.h). What each
// block must hold and what is done with it is the block plan's
// (blockplan.h).
#pragma once

#include <cstdint>

#include "blockplan.h"
#include "copy.h"

// Reads the component, as read_component_or_exit() does (copy.h), and
// the whole partition in the same pass, before anything is erased, in
// the block plan's judged pieces: each piece of the component as the
// image holds it and as the device does, then the rest of the
// partition; marks in differs (block_count() bytes, all 0) the blocks
// that don't hold what they must. Ends the process (status 1) when the
// device can't be read, or as read_component_or_exit() does.
void read_and_survey_or_exit(int dev, struct image_source *src, const char *device_path,
			     const unsigned char *sha256, const struct block_geometry *g,
			     unsigned char *differs);

// The copy: the component's bytes of every block that differs and holds
// some, a dot per block, then a line feed; progress lines to progress_fd
// (progress.h).
enum run_result copy_differing(int dev, const struct image_source *src,
			       const char *device_path, const struct block_geometry *g,
			       const unsigned char *differs, int progress_fd);

// The read-back: the blocks the run erased or wrote and the kept ones
// next to them (block_read_back(), blockplan.h), in the judged pieces
// that touch them: the component, then 0xFF to the partition's end.
// Progress lines count the bytes of those pieces ("verify 0 0" when
// there are none).
enum run_result verify_partition(int dev, const struct image_source *src,
				 const char *device_path, const struct block_geometry *g,
				 const unsigned char *differs, int progress_fd);
