// SPDX-License-Identifier: MIT
// Which devices hold the same flash as an MTD device, as sysfs shows it
// (sharing.cpp says what it shows).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// An MTD device as /sys/class/mtd shows it, for the question which
// devices share the flash of another.
struct mtd_place {
	int index;		// N of mtdN
	int parent;		// the parent MTD device's index, or -1
	bool partition;		// has an offset: lies at offset in its parent
	uint64_t offset, size;
	char host[PATH_MAX];	// where its device link leads when that is no
				// MTD device; "" when it has none
};
// Whether MTD devices a and b hold any of the same flash: the same
// device, or overlapping ranges of one chip. What the places don't tell
// counts as not shared.
bool places_share_flash(const struct mtd_place *places, int count, int a, int b);
// Every MTD device sysfs lists (malloc'ed, for free), and how many; 0
// without /sys/class/mtd.
int read_mtd_places(struct mtd_place **places);
// places_share_flash over what sysfs shows now.
bool shares_flash(int a, int b);
// "123\n" and "31:2\n" as sysfs writes them.
bool parse_number_line(const char *s, long long *value);
bool parse_dev_line(const char *s, dev_t *dev);
// Whether a UBI device (/sys/class/ubi/ubiX/mtd_num) is attached to
// mtd_index or a device sharing its flash; its name ("ubiX") goes to name.
bool ubi_on_flash_of(int mtd_index, char *name, size_t size);
// Whether block device dev (a file's st_dev) lies on mtd_index's flash:
// an mtdblock sharing it, or a loop device, partition or stacked device
// that leads to one (a few levels deep).
bool device_on_flash_of(dev_t dev, int mtd_index);
