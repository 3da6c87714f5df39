// SPDX-License-Identifier: MIT
// The block plan: block extents, the judged pieces, the blocks a piece
// condemns, each block's action and the counts. All positions are 64-bit,
// so that a partition within one block of 4 GiB can't wrap around.
#include "blockplan.h"

#include <cstring>

#include "mtdbase.h"

// Does the arithmetic that links byte positions to erase blocks, without touching the device.
// judged_piece_at() cuts the partition into pieces, and mark_differing() turns a failed piece into
// flags in differs. The actions, counts and read-back tests derive from those flags, so they are
// final only once all marking is done.
static uint64_t min64(uint64_t a, uint64_t b)
{
	return a < b ? a : b;
}

uint64_t block_count(const struct block_geometry *g)
{
	// Rounds up: size 10 with blocks of 4 gives 13 / 4 = 3.
	return ((uint64_t)g->size + g->erasesize - 1) / g->erasesize;
}

struct block_extent block_extent_of(const struct block_geometry *g, uint64_t b)
{
	uint64_t start = b * g->erasesize;
	uint64_t end = min64(start + g->erasesize, g->size);
	uint64_t len = (uint64_t)g->len;
	// Testing len > start first keeps the unsigned subtraction from wrapping. With blocks of 4 and
	// len 6, block 1 holds 2 component bytes and block 2 none.
	uint64_t component = len > start ? min64(len, end) - start : 0;

	return { start, (uint32_t)(end - start), (uint32_t)component };
}

struct judged_piece judged_piece_at(const struct block_geometry *g, uint32_t piece,
				    uint64_t at)
{
	uint64_t len = (uint64_t)g->len;

	if (at < len)
		return { at, (uint32_t)min64(piece, len - at), true };
	// With blocks of 64, size 256 and piece 100, a piece at 70 past the component stops at 128 and
	// is 58 long.
	uint64_t block_end = (at / g->erasesize + 1) * g->erasesize;
	uint64_t end = min64(min64(at + piece, block_end), g->size);
	return { at, (uint32_t)(end - at), false };
}

void mark_differing(const struct block_geometry *g, unsigned char *differs,
		    uint64_t at, uint32_t n)
{
	// The last byte decides, not the end: with blocks of 4, 4 bytes at 6 end at byte 9 and mark
	// blocks 1 and 2. With n 0 at byte 0 this would wrap.
	uint64_t last = (at + n - 1) / g->erasesize;

	for (uint64_t b = at / g->erasesize; b <= last; b++)
		differs[b] = 1;
}

enum block_action block_action_of(const struct block_geometry *g,
				  const unsigned char *differs, uint64_t b)
{
	if (differs && !differs[b])
		return BLOCK_KEEP;
	return block_extent_of(g, b).component > 0 ? BLOCK_ERASE_WRITE : BLOCK_ERASE;
}

bool block_read_back(const struct block_geometry *g, const unsigned char *differs,
		     uint64_t b)
{
	if (!differs)
		return true;
	// The bounds tests come before each neighbour's lookup, as the first and last blocks have only
	// one side.
	return differs[b] || (b > 0 && differs[b - 1]) ||
	       (b + 1 < block_count(g) && differs[b + 1]);
}

bool piece_read_back(const struct block_geometry *g, const unsigned char *differs,
		     const struct judged_piece *p)
{
	uint64_t last = (p->at + p->len - 1) / g->erasesize;

	for (uint64_t b = p->at / g->erasesize; b <= last; b++)
		if (block_read_back(g, differs, b))
			return true;
	return false;
}

struct block_counts count_blocks(const struct block_geometry *g,
				 const unsigned char *differs)
{
	struct block_counts c = { block_count(g), 0, 0, 0 };

	for (uint64_t b = 0; b < c.blocks; b++) {
		enum block_action a = block_action_of(g, differs, b);

		if (a == BLOCK_KEEP)
			c.kept++;
		else
			c.erased++;
		if (a == BLOCK_ERASE_WRITE)
			c.written++;
	}
	return c;
}

int64_t first_unerased(const unsigned char *p, size_t n)
{
	// The usual answer (all erased) is settled a word at a time.
	size_t i = 0;
	for (uint64_t w; i + sizeof w <= n; i += sizeof w) {
		// memcpy() lets p have any alignment.
		memcpy(&w, p + i, sizeof w);
		if (w != UINT64_MAX)
			break;
	}
	// Starts at the word that broke the loop, or at the tail shorter than a word: for a bad byte
	// at 13, i is 8 here.
	for (; i < n; i++)
		if (p[i] != 0xff)
			return (int64_t)i;
	return -1;
}

uint32_t write_len_at(uint64_t at, uint64_t end)
{
	// A position already on the grid moves to the next multiple, so the length is above 0 while at
	// is below end. From 1500 with end 5000 the grid is 2048 and the write 548 bytes.
	uint64_t grid = (at / MTD_CHUNK + 1) * MTD_CHUNK;

	return (uint32_t)(min64(grid, end) - at);
}
