// SPDX-License-Identifier: MIT
// Which block devices are built on which, as /sys/class/block shows it,
// and so what lies on MTD flash: an mtdblock node (31:N), and whatever
// is stacked on one, however many levels deep.
#pragma once

#include <sys/stat.h>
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

// What a file is to the flash: an MTD node (character or block), or a
// file or block device that lies on MTD flash, or neither.
enum flash_verdict { NOT_ON_FLASH, MTD_NODE, ON_MTD_FLASH };
// The verdict for a file of this mode and device number (st_rdev) whose
// file system is on fs_dev (st_dev), given flash: the devices stacked on
// any mtdblock. A block device is judged by its number, a regular file
// or directory by its file system's; a FIFO or socket never writes where
// its node is, and any other character device is no flash.
enum flash_verdict flash_verdict_of(mode_t mode, dev_t rdev, dev_t fs_dev,
				    const struct dev_list *flash);
// The devices stacked on any mtdblock, from the edges.
void flash_devices(const struct block_edge *edges, int count, struct dev_list *flash);
// flash_verdict_of for a file, over what sysfs shows now (read only when
// the answer depends on it).
enum flash_verdict stat_flash_verdict(const struct stat *st);
