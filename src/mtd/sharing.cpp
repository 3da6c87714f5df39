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
// - A device without a parent device (mtdram, a gluebi volume) has no
//   link: its run-time partitions link nowhere either, and can't be tied
//   to it or to each other. That stays unknown, and so does anything a
//   file system reports an anonymous device for (overlayfs, ubifs, fuse):
//   the device beneath it is not seen.
// Two MTD devices share flash when they are the same device, or lie on
// the same chip at ranges that overlap (a parent and its partition, two
// overlapping partitions).
#include "sharing.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "../devnode.h"

// How many loop devices, partitions and stacked devices are followed.
enum { STACK_DEPTH = 6 };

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
	// master sysfs doesn't show.
	if (r.root->partition && r.root->host[0])
		r.start += r.root->offset;
	return r;
}

static bool same_chip(const struct mtd_place *a, const struct mtd_place *b)
{
	if (a == b)
		return true;
	return a->host[0] && strcmp(a->host, b->host) == 0;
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

bool parse_number_line(const char *s, long long *value)
{
	char *end;

	errno = 0;
	long long v = strtoll(s, &end, 10);
	if (end == s || errno || (*end != '\0' && strcmp(end, "\n") != 0))
		return false;
	*value = v;
	return true;
}

// A decimal number of digits only, at most UINT_MAX; end is past it.
static bool parse_unsigned(const char *s, unsigned *value, char **end)
{
	if (*s < '0' || *s > '9')
		return false;	// strtoul would take blanks and signs
	errno = 0;
	unsigned long v = strtoul(s, end, 10);
	if (errno || v > UINT_MAX)
		return false;
	*value = (unsigned)v;
	return true;
}

bool parse_dev_line(const char *s, dev_t *dev)
{
	unsigned maj, min;
	char *end;

	if (!parse_unsigned(s, &maj, &end) || *end != ':' ||
	    !parse_unsigned(end + 1, &min, &end) ||
	    (*end != '\0' && strcmp(end, "\n") != 0))
		return false;
	*dev = makedev(maj, min);
	return true;
}

// The first line of a small sysfs file, or false.
static bool read_line(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);

	if (fd < 0)
		return false;
	ssize_t n = read(fd, buf, size - 1);
	close(fd);
	if (n <= 0)
		return false;
	buf[n] = '\0';
	return true;
}

static bool read_number(const char *path, long long *value)
{
	char buf[32];

	return read_line(path, buf, sizeof buf) && parse_number_line(buf, value);
}

// The N of a name that is exactly prefix followed by a number.
static int name_number(const char *name, const char *prefix)
{
	size_t n = strlen(prefix);
	long long v;

	if (strncmp(name, prefix, n) != 0 || name[n] < '0' || name[n] > '9' ||
	    !parse_number_line(name + n, &v) || v > INT_MAX)
		return -1;
	return (int)v;
}

static void read_place(int index, struct mtd_place *p)
{
	char path[PATH_MAX], where[PATH_MAX], mtd_dir[PATH_MAX];
	long long v;

	*p = {};
	p->index = index;
	p->parent = -1;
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
		if (count == cap) {
			cap = cap ? 2 * cap : 16;
			void *more = realloc(*places, (size_t)cap * sizeof **places);
			if (!more)
				break;	// what was read is still of use
			*places = (struct mtd_place *)more;
		}
		read_place(index, &(*places)[count++]);
	}
	closedir(dir);
	return count;
}

bool shares_flash(int a, int b)
{
	if (a == b)
		return true;
	struct mtd_place *places;
	int count = read_mtd_places(&places);
	bool shared = places_share_flash(places, count, a, b);
	free(places);
	return shared;
}

bool ubi_on_flash_of(int mtd_index, char *name, size_t size)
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
		found = shares_flash((int)mtd_num, mtd_index);
		if (found)
			snprintf(name, size, "%s", e->d_name);
	}
	closedir(dir);
	return found;
}

static bool block_on_flash_of(dev_t dev, int mtd_index, int depth);

// A file named by a loop device: a node of the flash, or a file on a
// device that may be on it. The path is the one the loop's creator gave,
// in its mount namespace: one that doesn't resolve here is not followed.
static bool file_on_flash_of(const char *path, int mtd_index, int depth)
{
	struct stat st;

	if (stat(path, &st) < 0)
		return false;
	if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
		int index = mtd_node_index(st.st_mode, st.st_rdev);
		if (index >= 0)
			return shares_flash(index, mtd_index);
		if (S_ISBLK(st.st_mode))
			return block_on_flash_of(st.st_rdev, mtd_index, depth + 1);
		return false;
	}
	return block_on_flash_of(st.st_dev, mtd_index, depth + 1);
}

// Whether block device dev (a file's st_dev, or a loop's backing node)
// lies on the flash of mtd_index: it is an mtdblock sharing it, a loop
// device over such a node or over a file on such a device, a partition of
// one, or a device stacked on one (its slaves: device mapper, md).
static bool block_on_flash_of(dev_t dev, int mtd_index, int depth)
{
	char sys[64], path[sizeof sys + 300], line[PATH_MAX];

	if (depth > STACK_DEPTH)
		return false;
	if (major(dev) == MTD_BLOCK_MAJOR)
		return shares_flash((int)minor(dev), mtd_index);
	snprintf(sys, sizeof sys, "/sys/dev/block/%u:%u", major(dev), minor(dev));
	// A partition: its disk. ".." after the link is the disk's directory.
	snprintf(path, sizeof path, "%s/partition", sys);
	if (access(path, F_OK) == 0) {
		dev_t disk;
		snprintf(path, sizeof path, "%s/../dev", sys);
		return read_line(path, line, sizeof line) && parse_dev_line(line, &disk) &&
		       disk != dev && block_on_flash_of(disk, mtd_index, depth + 1);
	}
	snprintf(path, sizeof path, "%s/loop/backing_file", sys);
	if (read_line(path, line, sizeof line)) {
		line[strcspn(line, "\n")] = '\0';
		return file_on_flash_of(line, mtd_index, depth);
	}
	snprintf(path, sizeof path, "%s/slaves", sys);
	DIR *slaves = opendir(path);
	bool found = false;
	if (!slaves)
		return false;
	for (struct dirent *e; !found && (e = readdir(slaves));) {
		dev_t slave;
		if (e->d_name[0] == '.')
			continue;
		snprintf(path, sizeof path, "%s/slaves/%s/dev", sys, e->d_name);
		found = read_line(path, line, sizeof line) && parse_dev_line(line, &slave) &&
			block_on_flash_of(slave, mtd_index, depth + 1);
	}
	closedir(slaves);
	return found;
}

bool device_on_flash_of(dev_t dev, int mtd_index)
{
	return block_on_flash_of(dev, mtd_index, 0);
}
