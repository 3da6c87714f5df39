// SPDX-License-Identifier: MIT
// An image given as "-": standard input read whole into memory before
// anything is done with it. A pipe can't be positioned, and a stream
// that broke off must be found out before the erase, not half way
// through the copy. The bytes go into a sealed memory file, so every
// reader of an image (which positions it and reads it again) takes it as
// the regular file it is, one that nothing can change any more.
#pragma once

#include <cstdint>

#include "image.h"

enum hold_result {
	HOLD_OK,
	HOLD_TERMINAL,		// standard input is a terminal: no image there
	HOLD_READ_ERROR,	// errno tells why
	HOLD_NO_MEMORY,		// errno tells why (EFBIG: beyond IMAGE_MAX)
	HOLD_CUT_SHORT,		// held, but shorter than its header says
};

// Reads descriptor in into a new memory file, positioned at its start,
// up to where the image ends by its header and length table
// (stream_need()): what follows is left unread, so a stream without end
// (a broken server, data after the image) costs nothing. An image whose
// end lies beyond the memory the kernel shows as available (memroom.h),
// or beyond IMAGE_MAX, is HOLD_NO_MEMORY before it is read. The memory
// file's descriptor goes to *held (for HOLD_OK and HOLD_CUT_SHORT) and
// its size to *size.
enum hold_result hold_stream(int in, int *held, int64_t *size);

// What is known of an image arriving on a stream.
enum stream_stage {
	STREAM_NOTHING,		// no header words yet
	STREAM_HEADER,		// prefix_len1 and prefix_len2 (in *h)
	STREAM_TABLE,		// and the length table
};

// How many bytes of a stream are worth reading at that stage: the header
// words, then up to the end of the length table, then up to the end of
// the last component an install could take. Components from the first
// negative length on, and from the first that would end beyond IMAGE_MAX,
// are refused whatever follows, so no byte of them is read; a table
// offset out of range ends it after the header words. Never more than
// IMAGE_MAX.
int64_t stream_need(const struct image_header *h, enum stream_stage stage);

// Where an image ends by its header, data_start plus the three lengths,
// or -1 when a length is negative or the end lies beyond IMAGE_MAX (the
// component checks then speak).
int64_t image_end(const struct image_header *h);

// Whether an image of size bytes, whose header read gave rc and *h, ends
// before its header says it does: inside the header or the length table,
// or before the end of its last component.
bool image_cut_short(enum image_verdict rc, const struct image_header *h, int64_t size);
