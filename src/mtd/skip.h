// SPDX-License-Identifier: MIT
// The run that skips unchanged erase blocks (skip.cpp): the survey of
// the partition before the erase, the copy of the blocks that differ,
// and the read-back of the whole partition. The erase over the blocks
// and the order of it all are the run's (write2mtd.h). What each
// block must hold and what is done with it is the block plan's
// (blockplan.h).
#pragma once

#include <cstdint>

#include "blockplan.h"
#include "copy.h"

// Reads the whole partition, before anything is erased, in the block
// plan's judged pieces, and marks in differs (block_count() bytes, all
// 0) the blocks that don't hold what they must. Ends the process
// (status 1) when the device can't be read.
void survey_or_exit(int dev, const struct image_source *src, const char *device_path,
		    const struct block_geometry *g, unsigned char *differs);

// The copy: the component's bytes of every block that differs and holds
// some, a dot per block, then a line feed; progress lines to progress_fd
// (progress.h).
enum run_result copy_differing(int dev, const struct image_source *src,
			       const char *device_path, const struct block_geometry *g,
			       const unsigned char *differs, int progress_fd);

// The read-back of the whole partition: the component, then 0xFF to its
// end.
enum run_result verify_partition(int dev, const struct image_source *src,
				 const char *device_path, const struct block_geometry *g,
				 int progress_fd);
