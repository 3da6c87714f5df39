// SPDX-License-Identifier: MIT
// sysfs shows each block device under /sys/class/block/NAME, a link to
// its device directory, with:
// - dev, its number, and for a partition a file partition: its disk is
//   the directory above (NAME/../dev);
// - for a loop device, loop/backing_file: the path its creator gave;
// - for a device mapper or md device, slaves/: a link to each device it
//   is built on.
// File systems on MTD devices (jffs2, and squashfs or any other on an
// mtdblock) report the mtdblock's number, 31:N, as their device; one
// that reports an anonymous device (overlayfs, ubifs, fuse) hides the
// device beneath it.
#include "stacking.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "devnode.h"
#include "grow.h"
#include "sysfs.h"

bool dev_list_has(const struct dev_list *list, dev_t dev)
{
	for (int i = 0; i < list->count; i++)
		if (list->dev[i] == dev)
			return true;
	return false;
}

void dev_list_add(struct dev_list *list, dev_t dev)
{
	if (dev_list_has(list, dev))
		return;
	list->dev = (dev_t *)grow_array(list->dev, sizeof *list->dev, list->count, &list->cap, 16);
	list->dev[list->count++] = dev;
}

void dev_list_free(struct dev_list *list)
{
	free(list->dev);
	*list = {};
}

void add_stacked(const struct block_edge *edges, int count, struct dev_list *list)
{
	// Each pass adds at least one device or ends: at most count passes.
	for (bool grew = true; grew;) {
		grew = false;
		for (int i = 0; i < count; i++)
			if (!dev_list_has(list, edges[i].upper) &&
			    dev_list_has(list, edges[i].lower)) {
				dev_list_add(list, edges[i].upper);
				grew = true;
			}
	}
}

void flash_devices(const struct block_edge *edges, int count, struct dev_list *flash)
{
	for (int i = 0; i < count; i++)
		if (major(edges[i].lower) == MTD_BLOCK_MAJOR)
			dev_list_add(flash, edges[i].lower);
	add_stacked(edges, count, flash);
}

// The device a file system or stacked device is on, judged: an mtdblock
// is flash whether or not sysfs lists it (jffs2 reports 31:N without the
// mtdblock driver too).
static bool on_flash(dev_t dev, const struct dev_list *flash)
{
	return major(dev) == MTD_BLOCK_MAJOR || dev_list_has(flash, dev);
}

enum flash_verdict flash_verdict_of(mode_t mode, dev_t rdev, dev_t fs_dev,
				    const struct dev_list *flash)
{
	if (is_mtd_node(mode, rdev))
		return MTD_NODE;
	if (S_ISBLK(mode))
		return on_flash(rdev, flash) ? ON_MTD_FLASH : NOT_ON_FLASH;
	if (S_ISREG(mode) || S_ISDIR(mode))
		return on_flash(fs_dev, flash) ? ON_MTD_FLASH : NOT_ON_FLASH;
	return NOT_ON_FLASH;
}

// Whether the verdict needs the stacks: a device number none of them
// can hold (0:N, anonymous) or an mtdblock's needs none.
static bool needs_stacks(const struct stat *st)
{
	dev_t dev;

	if (S_ISBLK(st->st_mode))
		dev = st->st_rdev;
	else if (S_ISREG(st->st_mode) || S_ISDIR(st->st_mode))
		dev = st->st_dev;
	else
		return false;
	return major(dev) != 0 && major(dev) != MTD_BLOCK_MAJOR;
}

enum flash_verdict stat_flash_verdict(const struct stat *st)
{
	struct dev_list flash = {};

	if (needs_stacks(st)) {
		struct block_edge *edges;
		int count = read_block_edges(&edges);
		flash_devices(edges, count, &flash);
		free(edges);
	}
	enum flash_verdict v = flash_verdict_of(st->st_mode, st->st_rdev, st->st_dev, &flash);
	dev_list_free(&flash);
	return v;
}

struct edge_list {
	struct block_edge *edges;
	int count, cap;
};

static void add_edge(struct edge_list *l, dev_t upper, dev_t lower)
{
	l->edges = (struct block_edge *)grow_array(l->edges, sizeof *l->edges, l->count, &l->cap, 32);
	l->edges[l->count++] = { upper, lower };
}

// What a loop device's backing file is on: its number for a block node,
// the mtdblock of an MTD character node's device, else the device of
// its file system.
static bool backing_device(const char *path, dev_t *lower)
{
	struct stat st;

	if (stat(path, &st) < 0)
		return false;
	int index = mtd_node_index(st.st_mode, st.st_rdev);
	if (index >= 0)
		*lower = makedev(MTD_BLOCK_MAJOR, (unsigned)index);
	else
		*lower = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
	return true;
}

// sys: a device's directory, under SYS_PATH_SIZE bytes.
enum { SYS_PATH_SIZE = 512 };

// What the kernel itself says a loop device reads and writes through
// (LOOP_GET_STATUS64 on its node, /dev/NAME): the device of its backing
// file's file system, and the backing file's own number when it is a
// device node (an MTD character node as its mtdblock). Unlike the path
// sysfs shows, this holds for a backing file that was deleted or lies in
// another mount namespace.
static void add_loop_edges(const char *name, dev_t upper, struct edge_list *l)
{
	char node[SYS_PATH_SIZE];
	struct loop_info64 info;
	struct stat st;

	if (strncmp(name, "loop", 4) != 0)
		return;
	snprintf(node, sizeof node, "/dev/%s", name);
	int fd = open(node, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		return;
	bool ok = fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == upper &&
		  ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
	close(fd);
	if (!ok)
		return;
	add_edge(l, upper, (dev_t)info.lo_device);
	dev_t r = (dev_t)info.lo_rdevice;
	if (r == 0)
		return;
	int index = mtd_node_index(S_IFCHR, r);
	add_edge(l, upper, index >= 0 ? makedev(MTD_BLOCK_MAJOR, (unsigned)index) : r);
}

static void read_slaves(const char *sys, dev_t upper, struct edge_list *l)
{
	char path[SYS_PATH_SIZE + 2 * NAME_MAX];

	snprintf(path, sizeof path, "%s/slaves", sys);
	DIR *slaves = opendir(path);
	if (!slaves)
		return;
	for (struct dirent *e; (e = readdir(slaves));) {
		dev_t lower;
		if (e->d_name[0] == '.')
			continue;
		snprintf(path, sizeof path, "%s/slaves/%s/dev", sys, e->d_name);
		if (read_dev(path, &lower))
			add_edge(l, upper, lower);
	}
	closedir(slaves);
}

static void read_device_edges(const char *name, struct edge_list *l)
{
	char sys[SYS_PATH_SIZE], path[SYS_PATH_SIZE + 32], line[PATH_MAX];
	dev_t upper, lower;

	snprintf(sys, sizeof sys, "/sys/class/block/%s", name);
	snprintf(path, sizeof path, "%s/dev", sys);
	if (!read_dev(path, &upper))
		return;
	// A partition: ".." after the link is its disk's directory.
	snprintf(path, sizeof path, "%s/partition", sys);
	if (access(path, F_OK) == 0) {
		snprintf(path, sizeof path, "%s/../dev", sys);
		if (read_dev(path, &lower) && lower != upper)
			add_edge(l, upper, lower);
	}
	add_loop_edges(name, upper, l);
	snprintf(path, sizeof path, "%s/loop/backing_file", sys);
	if (read_line(path, line, sizeof line)) {
		size_t n = strlen(line);
		if (n > 0 && line[n - 1] == '\n')
			line[n - 1] = '\0';
		if (backing_device(line, &lower))
			add_edge(l, upper, lower);
	}
	read_slaves(sys, upper, l);
}

int read_block_edges(struct block_edge **edges)
{
	DIR *dir = opendir("/sys/class/block");
	struct edge_list l = {};

	*edges = nullptr;
	if (!dir)
		return 0;	// no sysfs: nothing can be known
	for (struct dirent *e; (e = readdir(dir));)
		if (e->d_name[0] != '.')
			read_device_edges(e->d_name, &l);
	closedir(dir);
	*edges = l.edges;
	return l.count;
}
