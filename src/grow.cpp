// SPDX-License-Identifier: MIT
#include "grow.h"

#include <cstdlib>

// Doubles the capacity through realloc, so a pointer into the old array must not be kept across a
// call.
void *grow_array(void *array, size_t size, int count, int *cap, int first)
{
	if (count < *cap)
		return array;
	int more = *cap ? 2 * *cap : first;
	void *grown = realloc(array, (size_t)more * size);
	if (!grown)
		abort();
	*cap = more;
	return grown;
}
