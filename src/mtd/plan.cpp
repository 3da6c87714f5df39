#include "mtd.h"

bool copy_dot_before(int32_t chunk, uint32_t erasesize)
{
	return erasesize != 0 &&
	       (uint64_t)chunk * MTD_CHUNK % erasesize == 0;
}

struct chunk_plan plan_chunks(int32_t len)
{
	int32_t chunks = len / MTD_CHUNK;

	return { chunks, len - chunks * MTD_CHUNK };
}
