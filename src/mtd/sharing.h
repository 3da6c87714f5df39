// SPDX-License-Identifier: MIT
// Everything that shares a byte with the MTD device being installed to,
// as sysfs shows it (sharing.cpp says what it shows).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "../stacking.h"

// Room for an MTD device's label as sysfs gives it; a longer one is cut.
constexpr size_t MTD_NAME_SIZE = 256;

// An MTD device as /sys/class/mtd shows it, for the question which
// devices share the flash of another.
struct mtd_place {
	int index;		// N of mtdN
	int parent;		// the parent MTD device's index, or -1
	bool partition;		// has an offset: lies at offset in its parent
	uint64_t offset, size;
	char host[PATH_MAX];	// where its device link leads when that is no
				// MTD device; "" when it has none
	char name[MTD_NAME_SIZE];	// its label; "" when sysfs has none
	char type[16];		// "nor", "ram", ...; "" when sysfs has none
	uint64_t erasesize;	// 0 when sysfs has none
};
// Whether MTD devices a and b hold any of the same flash: the same
// device, or overlapping ranges of one chip. What the places don't tell
// counts as not shared.
bool places_share_flash(const struct mtd_place *places, int count, int a, int b);
// Every MTD device sysfs lists (malloc'ed, for free), and how many; 0
// without /sys/class/mtd.
int read_mtd_places(struct mtd_place **places);

// The shared set: every device that shares a byte with the target,
// computed once before anything is erased. Each guard asks it, and only
// it, about the device: the mount check (a file system from any member),
// UBI (attached to any member), the mtdblock holds (every member's), the
// lock (every member MTD device), the image (stored on any member).
// Standard output and error are judged against all MTD flash, which
// holds this set. A guard added later asks this set too.
struct shared_mtd {
	int index;
	char name[MTD_NAME_SIZE];
};
struct shared_set {
	// The MTD devices whose bytes overlap the target's on its chip: the
	// target first, then by index its parent or master and its
	// partitions, nested ones too; never a sibling.
	struct shared_mtd *mtd;
	int mtd_count, mtd_cap;
	// Their mtdblocks (31:N) and every block device stacked on those: a
	// loop device over one or over a file on one, a partition, a device
	// mapper or md device.
	struct dev_list block;
};
// The set of target (labelled label) from the places and the edges.
void shared_set_of(const struct mtd_place *places, int count, int target,
		   const char *label, const struct block_edge *edges, int edge_count,
		   struct shared_set *set);
// The same over what sysfs shows now.
void read_shared_set(int target, const char *label, struct shared_set *set);
void free_shared_set(struct shared_set *set);
bool set_has_mtd(const struct shared_set *set, int index);
// Whether block device dev (a node's number or a file's st_dev) is one
// of the set's.
bool set_has_block(const struct shared_set *set, dev_t dev);
// Whether a UBI device (/sys/class/ubi/ubiX/mtd_num) is attached to a
// member; its name ("ubiX") goes to name.
bool ubi_on_set(const struct shared_set *set, char *name, size_t size);
