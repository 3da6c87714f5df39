// SPDX-License-Identifier: MIT
// Flash partition access: finding a partition's MTD device by its label,
// and erasing and programming that device.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mtd/mtd-user.h>
#include <sys/types.h>

// Bytes copied per piece, and the lookup's line buffer.
enum { MTD_CHUNK = 1024, MTD_LINE_SIZE = 64 };

// "/dev/mtd/%d" or "/dev/mtd%d" for any int, with its terminator.
enum { MTD_PATH_SIZE = sizeof "/dev/mtd/-2147483648" };

// Device number of the first /proc/mtd device line containing key, or
// -1. Ends the process through fatal() when /proc/mtd cannot be opened.
int find_mtd_index(const char *key);

// The same scan over any listing stream: the first line is a header
// (line -1), every further line is one device, however long it is. The
// number is the N of the matching line's leading "mtdN:" field, or its
// line count when it has none. Keys of MTD_LINE_SIZE bytes or more are
// never found.
int scan_mtd_listing(FILE *listing, const char *key);

// Erases the whole device mtd_index, then writes len bytes of the image
// from offset to its start and reads them back. Before the erase, the
// component is read once: into memory when the image is not a regular
// file (it may share flash with the device), else into digests that what
// the copy writes and the read-back finds must match. Returns 0, or -1
// after a message; exits with status 1 when the device can't be set up,
// can't be used safely (label is its partition name, for the mount
// check) or can't be erased. Stop signals from the erase on end the
// process with a message and status 128 + the signal's number.
int write2mtd(int mtd_index, int image_fd, int32_t len,
	      const char *image_path, int32_t offset, const char *label);

// Does everything write2mtd does before the first erase, with the same
// refusals, then prints what would be erased and written instead of
// doing it: 0, or -1 for a negative length.
int check2mtd(int mtd_index, int image_fd, int32_t len,
	      const char *image_path, int32_t offset, const char *label);

// Why a device of this geometry can't take a component of len >= 0
// bytes, checked in this order, or MTD_FITS.
enum {
	MTD_FITS,
	MTD_IS_NAND,
	MTD_NO_ERASESIZE,
	MTD_WRITESIZE,		// 1024 or the tail is no multiple of writesize
	MTD_TOO_SMALL,
};
int geometry_problem(const struct mtd_info_user *info, int32_t len);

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
enum { LOCK_HELD, LOCK_BUSY, LOCK_ERROR, LOCK_MISSING };

// The write lock on dev's open description, then on each of the names
// that is another node of the same character device, in the order
// given; absent names and other files are passed over. The descriptors
// opened for the names stay open: they are the locks. Busy or an error
// (errno set) stops at that name; missing when the kernel has no file
// locks.
int lock_names(int dev, const char *const names[], int count);

// The stand-in for a kernel without file locks: an abstract AF_UNIX
// socket "fwinstall-mtd-MAJOR:MINOR" bound and kept open.
int lock_socket(dev_t rdev);

// What a failed F_OFD_SETLK means (0 for success), given what
// F_OFD_GETLK answered after it (its errno, or 0 and the type it found).
int file_lock_result(int setlk_err, int getlk_err, int getlk_type);
// What a bind of the socket means (0 for success).
int socket_lock_result(int bind_err);

// The target's mtdblock node, held open exclusively for the run: held,
// none (no such node, not block device 31:N, or it can't be opened:
// nothing to flush) or exclusive (EBUSY: a mount or another O_EXCL
// opener has it).
enum { BLOCK_HELD, BLOCK_NONE, BLOCK_EXCLUSIVE };
int hold_mtdblock(int mtd_index);
// The same for any node that must be block device want.
int hold_block_node(const char *path, dev_t want);
// What the exclusive open's errno (0 for success) means.
int block_open_result(int open_err);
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

// The copy moves len / 1024 full chunks, then a tail of 0 to 1023 bytes.
struct chunk_plan {
	int32_t chunks;
	int32_t tail;
};
struct chunk_plan plan_chunks(int32_t len);

// Whether the copy prints a dot before full chunk i: once per erase
// block begun, like the erase row.
bool copy_dot_before(int32_t chunk, uint32_t erasesize);
