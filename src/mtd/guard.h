// SPDX-License-Identifier: MIT
// The device-use checks write2mtd makes before the first erase (guard.cpp
// puts them in order), and the pieces each is made of: the own-node
// test, the mount table (mountinfo.cpp), the lock (lock.cpp), the
// mtdblock hold (blockcache.cpp) and which devices share flash
// (sharing.cpp).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

#include "mtd.h"

// Refuses an image that is the partition itself, a partition that carries
// a mounted file system or UBI, an image stored on the partition's flash,
// a device another run is installing to and one whose mtdblock node is
// held exclusively; holds that node, flushed. Each refusal ends the
// process through device_exit().
void guard_mtd_or_exit(int dev, int mtd_index, const char *device_path,
		       int image_fd, const char *image_path, const char *label);

// Whether a file of this mode and device number is device mtd_index's
// own node: its MTD character node of either minor, or its mtdblock.
bool is_own_node(mode_t mode, dev_t rdev, int mtd_index);

// Whether a /proc/self/mountinfo stream shows a filesystem mounted from
// device mtd_index: device field 31:N (mtdblock N, which MTD filesystems
// report too), or source mtd:LABEL, mtdN or /dev/mtdblockN. The first
// such mount point, escaped as mountinfo writes it (a blank \040, a
// newline \012), is put in mount_point.
bool scan_mountinfo(FILE *mountinfo, int mtd_index, const char *label,
		    char *mount_point, size_t size);

// Takes the device's exclusive lock (mtd_index names its nodes): 0, 1
// when another process holds it, or -1 with errno set (ENOSYS when the
// kernel has neither file locks nor AF_UNIX sockets).
int lock_mtd(int dev, int mtd_index);

// How a lock went.
enum lock_outcome { LOCK_HELD, LOCK_BUSY, LOCK_ERROR, LOCK_MISSING };

// The write lock on dev's open description, then on each of the names
// that is another node of the same character device, in the order
// given; absent names and other files are passed over. The descriptors
// opened for the names stay open: they are the locks. Busy or an error
// (errno set) stops at that name; missing when the kernel has no file
// locks.
enum lock_outcome lock_names(int dev, const char *const names[], int count);

// The stand-in for a kernel without file locks: an abstract AF_UNIX
// socket "fwinstall-mtd-MAJOR:MINOR" bound and kept open.
enum lock_outcome lock_socket(dev_t rdev);

// What a failed F_OFD_SETLK means (0 for success), given what
// F_OFD_GETLK answered after it (its errno, or 0 and the type it found).
enum lock_outcome file_lock_result(int setlk_err, int getlk_err, int getlk_type);
// What a bind of the socket means (0 for success).
enum lock_outcome socket_lock_result(int bind_err);

// The target's mtdblock node, held open exclusively for the run: held,
// none (no such node, not block device 31:N, or it can't be opened:
// nothing to flush) or exclusive (EBUSY: a mount or another O_EXCL
// opener has it).
enum block_hold { BLOCK_HELD, BLOCK_NONE, BLOCK_EXCLUSIVE };
enum block_hold hold_mtdblock(int mtd_index);
// The same for any node that must be block device want.
enum block_hold hold_block_node(const char *path, dev_t want);
// What the exclusive open's errno (0 for success) means.
enum block_hold block_open_result(int open_err);
// Writes the held node's caches out (its dirty pages, then the mtdblock
// driver's erase-block cache) and drops its clean pages: before the erase.
void flush_held_block(void);
// Drops the held node's clean pages again (after the install), so that
// a reader that kept it open reads what the flash now holds.
void invalidate_held_block(void);
// Closes the held node: others may open it exclusively again.
void release_held_block(void);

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
// The MTD index of an MTD character node (either minor) or mtdblock
// node, or -1.
int node_mtd_index(mode_t mode, dev_t rdev);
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
