// SPDX-License-Identifier: MIT
// The mtdblock nodes of the shared set and their two caches.
// /dev/mtdblockN reads and writes its MTD device through the page cache
// and, under that, the mtdblock driver's own copy of one erase block,
// which it writes back (erase and program) when a flush request reaches
// it or its last opener closes. A holder's dirty page or erase block
// left there, on the target's node or on any other that shares its
// bytes (its parent's, a partition's), would come down over the new
// firmware when it closes, and a reader's clean pages would go on
// showing the old one. So, before the erase, for each node of the set:
// - open it O_EXCL, which fails with EBUSY while a file system or another
//   exclusive opener holds it (refused like a mount), and keep it open:
//   nothing can mount it until the run ends;
// - then, right before the erase (not for --check), fsync it: the block
//   layer writes the dirty pages, then sends a flush request, which the
//   mtdblock driver (it declares a write cache) answers by writing its
//   erase-block cache out and marking it empty;
// - drop the clean pages: BLKFLSBUF when the process may (CAP_SYS_ADMIN;
//   it also drains the per-CPU page lists), else posix_fadvise DONTNEED,
//   which drops the same unmapped clean pages without privilege.
// After the install the clean pages are dropped again, so a reader that
// kept a node open reads the new bytes. A missing node (no mtdblock
// driver), a gone device (ENXIO) or no permission (EACCES) leaves
// nothing that this run could flush: it goes on without.
#include "blockcache.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "../grow.h"

// The held nodes' descriptors, in the order they were held.
static int *held_blocks;
static int held_count, held_cap;

static void add_held(int fd)
{
	// A node that can't be held can't be flushed: grow_array() aborts.
	held_blocks = (int *)grow_array(held_blocks, sizeof *held_blocks, held_count, &held_cap, 8);
	held_blocks[held_count++] = fd;
}

enum block_hold block_open_result(int open_err)
{
	if (open_err == 0)
		return BLOCK_HELD;
	return open_err == EBUSY ? BLOCK_EXCLUSIVE : BLOCK_NONE;
}

static void drop_clean_pages(int fd)
{
	if (ioctl(fd, BLKFLSBUF, 0) != 0)
		(void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

enum block_hold hold_block_node(const char *path, dev_t want)
{
	struct stat st;

	if (stat(path, &st) < 0 || !S_ISBLK(st.st_mode) || st.st_rdev != want)
		return BLOCK_NONE;	// no such node, or another device's
	int fd = open(path, O_RDONLY | O_EXCL | O_CLOEXEC);
	enum block_hold outcome = block_open_result(fd < 0 ? errno : 0);
	if (outcome != BLOCK_HELD)
		return outcome;
	if (fstat(fd, &st) < 0 || !S_ISBLK(st.st_mode) || st.st_rdev != want) {
		close(fd);
		return BLOCK_NONE;	// replaced since the stat
	}
	add_held(fd);	// stays open: the exclusive hold
	return BLOCK_HELD;
}

enum block_hold hold_mtdblock(int mtd_index)
{
	char path[sizeof "/dev/mtdblock-2147483648"];

	snprintf(path, sizeof path, "/dev/mtdblock%d", mtd_index);
	return hold_block_node(path, makedev(MTD_BLOCK_MAJOR, (unsigned)mtd_index));
}

// A failed write-back is the holder's data and the holder's error (it
// still sees it at its own fsync); the erase follows anyway.
void flush_held_blocks(void)
{
	for (int i = 0; i < held_count; i++) {
		(void)fsync(held_blocks[i]);
		drop_clean_pages(held_blocks[i]);
	}
}

void invalidate_held_blocks(void)
{
	for (int i = 0; i < held_count; i++)
		drop_clean_pages(held_blocks[i]);
}

void release_held_blocks(void)
{
	for (int i = 0; i < held_count; i++)
		close(held_blocks[i]);
	held_count = 0;
}
