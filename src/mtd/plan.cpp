// SPDX-License-Identifier: MIT
#include "mtd.h"

bool copy_dot_before(int32_t chunk, uint32_t erasesize)
{
	// Zero is tested first because the modulo can't take it; with 65536-byte erase blocks, chunks
	// 0, 64 and 128 qualify.
	return erasesize != 0 &&
	       (uint64_t)chunk * MTD_CHUNK % erasesize == 0;
}

struct chunk_plan plan_chunks(int32_t len)
{
	int32_t chunks = len / MTD_CHUNK;

	// 2500 bytes give 2 chunks and a tail of 452.
	return { chunks, len - chunks * MTD_CHUNK };
}

int geometry_problem(const struct mtd_info_user *info, int32_t len)
{
	uint32_t tail = (uint32_t)len % MTD_CHUNK;

	if (info->type == MTD_NANDFLASH || info->type == MTD_MLCNANDFLASH)
		return MTD_IS_NAND;
	if (info->erasesize == 0)
		return MTD_NO_ERASESIZE;
	// A writesize of 4 refuses 1030 bytes: the tail of 6 leaves 2.
	if (info->writesize != 0 &&
	    (MTD_CHUNK % info->writesize != 0 || tail % info->writesize != 0))
		return MTD_WRITESIZE;
	if ((uint32_t)len > info->size)
		return MTD_TOO_SMALL;
	return MTD_FITS;
}
