// SPDX-License-Identifier: MIT
// The run that skips unchanged erase blocks (skip.cpp): the survey of
// the partition before the erase, the erase and the copy of the blocks
// that differ, and the read-back of the whole partition. What each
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

// "Begin erasing:", then a dot per block that differs as it is erased,
// then a line feed; progress lines to progress_fd (progress.h). Ends the
// process (status 1) when one can't be.
void erase_differing_or_exit(int dev, const char *device_path,
			     const struct block_geometry *g, const unsigned char *differs,
			     int progress_fd);

// Prints the copy's heading, writes the component's bytes of every block
// that differs and holds some (a dot per block), a line feed and the
// line of the blocks kept, then reads the whole partition back: the
// component, then 0xFF to its end; progress lines to progress_fd.
enum run_result copy_differing_and_verify(int dev, const struct image_source *src,
					  const char *device_path,
					  const struct block_geometry *g,
					  const unsigned char *differs, int progress_fd);
