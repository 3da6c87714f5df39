// SPDX-License-Identifier: MIT
// Which devices hold the same flash as MTD device N. No device number
// says it; sysfs does, as far as the kernel (6.1) puts it there:
// - /sys/class/mtd/mtdK/offset exists only for a partition: its offset
//   inside its parent (mtd->parent, a partition or the chip's master);
//   size is its length.
// - /sys/class/mtd/mtdK/device links to the parent device. With
//   CONFIG_MTD_PARTITIONED_MASTER, or for a partition of a partition,
//   that is the parent MTD device itself. Without it the master of a
//   chip with partitions is no MTD device at all (no node, not listed),
//   and its partitions link to the master's own parent (the flash
//   controller's device): partitions linking to the same device are
//   taken to be on the same chip, as is a master that links there (a
//   whole device given partitions at run time). Two chips registered
//   under one controller device would be taken for one: the guard then
//   refuses more than it must, never less.
// - A master without a parent device has no link, and neither have its
//   partitions: mtdram, and a chip made of several (the concatenation
//   of two CFI banks, say). Such partitions and such a master are taken
//   to be on one chip when they are of one type and erase size
//   (/sys/class/mtd/mtdK/type and erasesize, which a partition has from
//   its master), each partition at its offset; two such whole devices
//   are two devices. Two masters of one kind without a parent (mtdram
//   and block2mtd, say) would be taken for one: the guard then refuses
//   more than it must, never less. A device whose type sysfs doesn't
//   give is tied to nothing, and anything a file system reports an
//   anonymous device for (overlayfs, ubifs, fuse) hides the device
//   beneath it.
// Two MTD devices share flash when they are the same device, or lie on
// the same chip at ranges that overlap (a parent and its partition, two
// overlapping partitions). The block devices on them are the stacks'
// (stacking.cpp).
#include "sharing.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <linux/major.h>
#include <sys/sysmacros.h>

#include "../grow.h"
#include "../sysfs.h"

static const struct mtd_place *find_place(const struct mtd_place *places, int count,
					  int index)
{
	for (int i = 0; i < count; i++)
		if (places[i].index == index)
			return &places[i];
	return nullptr;
}

// The chip a device lies on (root: the topmost MTD device reached through
// parents) and where on it, counted from that chip's start when root has
// a host, else from root's start.
struct chip_range {
	const struct mtd_place *root;
	uint64_t start;
};

static struct chip_range place_on_chip(const struct mtd_place *places, int count,
				       const struct mtd_place *p)
{
	struct chip_range r = { p, 0 };

	// count steps at most: a loop in the parents ends it.
	for (int steps = 0; steps <= count; steps++) {
		const struct mtd_place *parent =
			r.root->parent >= 0 ? find_place(places, count, r.root->parent) : nullptr;
		if (!parent || !r.root->partition)
			break;
		r.start += r.root->offset;
		r.root = parent;
	}
	// A partition whose parent is no MTD device lies at its offset in a
	// master sysfs doesn't tie it to.
	if (r.root->partition)
		r.start += r.root->offset;
	return r;
}

static bool same_chip(const struct mtd_place *a, const struct mtd_place *b)
{
	if (a == b)
		return true;
	if (a->host[0] || b->host[0])
		return strcmp(a->host, b->host) == 0;
	// Neither has a parent device: of one kind, and not two whole devices.
	return a->type[0] && strcmp(a->type, b->type) == 0 && a->erasesize == b->erasesize &&
	       (a->partition || b->partition);
}

bool places_share_flash(const struct mtd_place *places, int count, int a, int b)
{
	if (a == b)
		return true;
	const struct mtd_place *pa = find_place(places, count, a);
	const struct mtd_place *pb = find_place(places, count, b);
	if (!pa || !pb || pa->size == 0 || pb->size == 0)
		return false;
	struct chip_range ra = place_on_chip(places, count, pa);
	struct chip_range rb = place_on_chip(places, count, pb);
	if (!same_chip(ra.root, rb.root))
		return false;
	return ra.start < rb.start + pb->size && rb.start < ra.start + pa->size;
}

// The first line of a small file, its newline dropped.
static void read_name(const char *path, char *name, size_t size)
{
	name[0] = '\0';
	if (!read_line(path, name, size))
		return;
	name[strcspn(name, "\n")] = '\0';
}

static void read_place(int index, struct mtd_place *p)
{
	char path[PATH_MAX], where[PATH_MAX], mtd_dir[PATH_MAX];
	long long v;

	*p = {};
	p->index = index;
	p->parent = -1;
	snprintf(path, sizeof path, "/sys/class/mtd/mtd%d/name", index);
	read_name(path, p->name, sizeof p->name);
	snprintf(path, sizeof path, "/sys/class/mtd/mtd%d/type", index);
	read_name(path, p->type, sizeof p->type);
	snprintf(path, sizeof path, "/sys/class/mtd/mtd%d/erasesize", index);
	if (read_number(path, &v) && v > 0)
		p->erasesize = (uint64_t)v;
	snprintf(path, sizeof path, "/sys/class/mtd/mtd%d/size", index);
	if (read_number(path, &v) && v > 0)
		p->size = (uint64_t)v;
	snprintf(path, sizeof path, "/sys/class/mtd/mtd%d/offset", index);
	if (read_number(path, &v) && v >= 0) {
		p->partition = true;
		p->offset = (uint64_t)v;
	}
	snprintf(path, sizeof path, "/sys/class/mtd/mtd%d/device", index);
	if (!realpath(path, where))
		return;		// no parent device
	const char *base = strrchr(where, '/');
	int parent = name_number(base ? base + 1 : where, "mtd");
	snprintf(path, sizeof path, "/sys/class/mtd/mtd%d", parent);
	if (parent >= 0 && realpath(path, mtd_dir) && strcmp(mtd_dir, where) == 0)
		p->parent = parent;
	else
		snprintf(p->host, sizeof p->host, "%s", where);
}

int read_mtd_places(struct mtd_place **places)
{
	DIR *dir = opendir("/sys/class/mtd");
	int count = 0, cap = 0;

	*places = nullptr;
	if (!dir)
		return 0;	// no sysfs: nothing can be known
	for (struct dirent *e; (e = readdir(dir));) {
		int index = name_number(e->d_name, "mtd");	// not mtdKro
		if (index < 0)
			continue;
		*places = (struct mtd_place *)grow_array(*places, sizeof **places, count, &cap, 16);
		read_place(index, &(*places)[count++]);
	}
	closedir(dir);
	return count;
}

static void add_member(struct shared_set *set, int index, const char *name)
{
	set->mtd = (struct shared_mtd *)grow_array(set->mtd, sizeof *set->mtd, set->mtd_count,
						   &set->mtd_cap, 4);
	struct shared_mtd *m = &set->mtd[set->mtd_count++];
	m->index = index;
	snprintf(m->name, sizeof m->name, "%s", name);
	dev_list_add(&set->block, makedev(MTD_BLOCK_MAJOR, (unsigned)index));
}

// The lowest index above after that shares flash with target, or -1.
static int next_sharer(const struct mtd_place *places, int count, int target, int after)
{
	int next = -1;

	for (int i = 0; i < count; i++) {
		int k = places[i].index;
		if (k > after && k != target && (next < 0 || k < next) &&
		    places_share_flash(places, count, target, k))
			next = k;
	}
	return next;
}

void shared_set_of(const struct mtd_place *places, int count, int target,
		   const char *label, const struct block_edge *edges, int edge_count,
		   struct shared_set *set)
{
	*set = {};
	add_member(set, target, label);
	for (int k = next_sharer(places, count, target, -1); k >= 0;
	     k = next_sharer(places, count, target, k))
		add_member(set, k, find_place(places, count, k)->name);
	add_stacked(edges, edge_count, &set->block);
}

void read_shared_set(int target, const char *label, struct shared_set *set)
{
	struct mtd_place *places;
	struct block_edge *edges;
	int count = read_mtd_places(&places);
	int edge_count = read_block_edges(&edges);

	shared_set_of(places, count, target, label, edges, edge_count, set);
	free(places);
	free(edges);
}

void free_shared_set(struct shared_set *set)
{
	free(set->mtd);
	dev_list_free(&set->block);
	*set = {};
}

bool set_has_mtd(const struct shared_set *set, int index)
{
	for (int i = 0; i < set->mtd_count; i++)
		if (set->mtd[i].index == index)
			return true;
	return false;
}

bool set_has_block(const struct shared_set *set, dev_t dev)
{
	return dev_list_has(&set->block, dev);
}

bool ubi_on_set(const struct shared_set *set, char *name, size_t size)
{
	DIR *dir = opendir("/sys/class/ubi");
	bool found = false;

	if (!dir)
		return false;	// no sysfs or no UBI: the run goes on
	for (struct dirent *e; !found && (e = readdir(dir));) {
		char path[PATH_MAX];
		long long mtd_num;

		if (name_number(e->d_name, "ubi") < 0)
			continue;	// ubiX_Y is a volume, ctrl and version no device
		snprintf(path, sizeof path, "/sys/class/ubi/%s/mtd_num", e->d_name);
		if (!read_number(path, &mtd_num) || mtd_num < 0 || mtd_num > INT_MAX)
			continue;
		found = set_has_mtd(set, (int)mtd_num);
		if (found)
			snprintf(name, size, "%s", e->d_name);
	}
	closedir(dir);
	return found;
}
