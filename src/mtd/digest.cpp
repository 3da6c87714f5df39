// SPDX-License-Identifier: MIT
#include "digest.h"

// xxHash compiled into this unit alone, from its header: no library to
// link, static or not.
#define XXH_INLINE_ALL
#include <xxhash.h>

uint64_t digest_of(const unsigned char *p, size_t n)
{
	return XXH3_64bits(p, n);
}
