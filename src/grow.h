// SPDX-License-Identifier: MIT
// Lists that grow as they are filled (the shared set, the stacking
// edges, the held nodes, the mount namespaces, sysfs's MTD devices).
#pragma once

#include <cstddef>

// Room for one more element in array, which holds count elements of
// size bytes and has room for *cap: array itself while there is room,
// else the array grown (first elements at first, then twice as many)
// with *cap updated. Aborts when memory runs out: every caller needs
// its whole list to answer, and a guard that can't hold it must not
// pass.
void *grow_array(void *array, size_t size, int count, int *cap, int first);
