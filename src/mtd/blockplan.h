// SPDX-License-Identifier: MIT
// The block plan of a run that skips unchanged erase blocks. When the run
// ends, every erase block of the partition must hold the component's
// bytes that fall in it, then 0xFF to its end. A block found holding
// exactly that is kept (neither erased nor written); every other block
// is erased, then written when the component reaches into it. This room
// only computes: where each block lies, how the device is read in pieces
// that can be judged one by one, which blocks a piece that differs
// condemns, which blocks the read-back reads, and the counts the output
// and --check show. The survey that reads the device is the skipping
// run's (skip.h).
#pragma once

#include <cstddef>
#include <cstdint>

// The partition and the component it must hold: 0 <= len <= size,
// erasesize > 0.
struct block_geometry {
	uint32_t size;
	uint32_t erasesize;
	int32_t len;
};

// The number of erase blocks, the last one short when size is no
// multiple of erasesize.
uint64_t block_count(const struct block_geometry *g);

// Where block b lies, and how many of its bytes are the component's (the
// rest must end as 0xFF).
struct block_extent {
	uint64_t start;
	uint32_t len;
	uint32_t component;
};
struct block_extent block_extent_of(const struct block_geometry *g, uint64_t b);

// The pieces the partition is judged in, from byte 0 to its end. Inside
// the component they are the digest pieces (piece bytes from byte 0, the
// last one short), as a piece can only be judged whole; after it they
// end at every block boundary too, so that a byte that is not 0xFF
// condemns its own block only. piece > 0.
struct judged_piece {
	uint64_t at;
	uint32_t len;
	bool component;	// inside the component (else: must be 0xFF)
};
struct judged_piece judged_piece_at(const struct block_geometry *g, uint32_t piece,
				    uint64_t at);

// The blocks that differ, one byte each (1: it differs), block_count()
// of them, all 0 at first: a piece of n > 0 bytes at byte at that does
// not hold what it must condemns every block it touches.
void mark_differing(const struct block_geometry *g, unsigned char *differs,
		    uint64_t at, uint32_t n);

// What the run does with a block. differs nullptr stands for every block
// differing: the whole install, which erases them all.
enum block_action {
	BLOCK_KEEP,		// holds what it must: neither erased nor written
	BLOCK_ERASE,		// must end all 0xFF: erased only
	BLOCK_ERASE_WRITE,	// erased, then its component bytes written
};
enum block_action block_action_of(const struct block_geometry *g,
				  const unsigned char *differs, uint64_t b);

// Whether the read-back after the copy reads block b: every block the
// run erased or wrote, and the kept blocks next to one (the likeliest
// fault of a plan is off by one block). A kept block further away was
// judged by the survey, read under the run's lock and holds after the
// held mtdblock caches were written out: the read-back would only read
// it again. differs nullptr: every block.
bool block_read_back(const struct block_geometry *g, const unsigned char *differs,
		     uint64_t b);
// Whether it reads the judged piece p: when it touches a block it reads.
bool piece_read_back(const struct block_geometry *g, const unsigned char *differs,
		     const struct judged_piece *p);

// The counts the run prints and --check reports (differs as for
// block_action_of()).
struct block_counts {
	uint64_t blocks;
	uint64_t kept;
	uint64_t erased;	// every block not kept
	uint64_t written;	// the erased blocks that hold component bytes
};
struct block_counts count_blocks(const struct block_geometry *g,
				 const unsigned char *differs);

// The first byte of n that is not 0xFF, or -1 when they all are.
int64_t first_unerased(const unsigned char *p, size_t n);

// The length of the write at byte at of the component, below end (the
// end of the component's bytes in the block being written): up to the
// next multiple of 1 KiB, the grid every run writes on, or end.
uint32_t write_len_at(uint64_t at, uint64_t end);
