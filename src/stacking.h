// SPDX-License-Identifier: MIT
// Which block devices are built on which, as /sys/class/block shows it:
// what is stacked on an mtdblock node (31:N), however many levels deep.
#pragma once

#include <sys/types.h>

// Block device upper reads and writes through lower: a partition and its
// disk, a loop device and its backing node or the device its backing
// file is stored on, a device mapper or md device and each of its slaves.
struct block_edge {
	dev_t upper, lower;
};
// Every edge sysfs shows now (malloc'ed, for free), and how many; 0
// without /sys/class/block. A loop device's backing file is looked up
// by the path sysfs gives: one that doesn't resolve here (another mount
// namespace, deleted) gives no edge.
int read_block_edges(struct block_edge **edges);

// A set of device numbers (malloc'ed as it grows; an allocation failure
// aborts). Zero-initialised is empty.
struct dev_list {
	dev_t *dev;
	int count, cap;
};
bool dev_list_has(const struct dev_list *list, dev_t dev);
void dev_list_add(struct dev_list *list, dev_t dev);
void dev_list_free(struct dev_list *list);
// Adds every device stacked on one in the list, directly or not.
void add_stacked(const struct block_edge *edges, int count, struct dev_list *list);
