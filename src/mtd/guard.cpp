// SPDX-License-Identifier: MIT
// The device-use checks: what must not be written over, checked before
// anything is erased. A standard stream or the progress descriptor on
// flash, an image that is the partition or lies on its flash, a partition that is mounted or
// carries UBI, one another run is installing to, one whose mtdblock
// node is held: each is refused with its own message and status 1.
// Every check about the device asks the one shared set (sharing.h) of
// what shares a byte with it: its parent or master device and its
// partitions, their mtdblocks and what is stacked on those. The mount
// table, the lock, the mtdblock holds and the set each have their own
// file; write2mtd.cpp's check_before_erase_or_exit() puts the checks in
// order.
#include "guard.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../devnode.h"
#include "../fwinstall/fatal.h"
#include "../stacking.h"
#include "blockcache.h"
#include "lock.h"
#include "mountinfo.h"
#include "mountns.h"
#include "sharing.h"

static enum flash_verdict stream_verdict(int fd)
{
	struct stat st;

	return fstat(fd, &st) == 0 ? stat_flash_verdict(&st) : NOT_ON_FLASH;
}

// A standard stream that must not receive the refusal (it is on flash,
// or the image itself): put on /dev/null, or closed when that fails.
static void silence_stream(int fd)
{
	int null = open("/dev/null", O_WRONLY);

	if (null < 0 || dup2(null, fd) < 0)
		close(fd);
	if (null >= 0 && null != fd)
		close(null);
}

// The one that is on flash is put on /dev/null (or closed) first, so
// that not even the refusal lands there. Before the partition is known,
// so any MTD flash counts, which holds every shared set.
void refuse_mtd_stdio_or_exit(void)
{
	enum flash_verdict out = stream_verdict(1), err = stream_verdict(2);

	if (out == NOT_ON_FLASH && err == NOT_ON_FLASH)
		return;
	if (out != NOT_ON_FLASH)
		silence_stream(1);
	if (err != NOT_ON_FLASH)
		silence_stream(2);
	enum flash_verdict v = out != NOT_ON_FLASH ? out : err;
	fprintf(stderr, "%s: standard %s is %s\n", progname,
		out != NOT_ON_FLASH ? "output" : "error",
		v == MTD_NODE ? "an MTD device" : "on MTD flash");
	exit(1);
}

static bool same_file(const struct stat *a, int fd)
{
	struct stat b;

	if (fstat(fd, &b) < 0)
		return false;
	if (S_ISBLK(a->st_mode))
		return S_ISBLK(b.st_mode) && a->st_rdev == b.st_rdev;
	return S_ISREG(a->st_mode) && a->st_dev == b.st_dev && a->st_ino == b.st_ino;
}

void refuse_output_on_image_or_exit(int image_fd, const char *image_path, int progress_fd)
{
	struct stat img;

	if (fstat(image_fd, &img) < 0 || !(S_ISREG(img.st_mode) || S_ISBLK(img.st_mode)))
		return;
	bool out = same_file(&img, 1), err = same_file(&img, 2);
	if (out)
		silence_stream(1);
	if (err)
		silence_stream(2);
	if (out || err)
		refuse_exit("standard %s is the image %s\n", out ? "output" : "error", image_path);
	if (progress_fd >= 0 && same_file(&img, progress_fd))
		refuse_exit("progress descriptor %d is the image %s\n", progress_fd, image_path);
}

// Before anything is opened, so that nothing the run opens can take the
// descriptor's number and receive the lines. Like standard output, it
// must not be flash: any MTD flash, as the partition is not known yet.
void refuse_progress_fd_or_exit(int fd)
{
	int flags = fcntl(fd, F_GETFL);

	if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
		refuse_exit("progress descriptor %d is not open for writing\n", fd);
	enum flash_verdict v = stream_verdict(fd);
	if (v != NOT_ON_FLASH)
		refuse_exit("progress descriptor %d is %s\n", fd,
			    v == MTD_NODE ? "an MTD device" : "on MTD flash");
}

// Whether the mount table at path shows a file system of the set (its
// mount point into mount_point); a table that can't be read shows none.
static bool mounted_in(const char *path, const struct shared_set *set, char *mount_point,
		       size_t size)
{
	FILE *mountinfo = fopen(path, "re");

	if (!mountinfo)
		return false;
	bool mounted = scan_mountinfo(mountinfo, set, mount_point, size);
	fclose(mountinfo);
	return mounted;
}

// The run's own mount namespace first, then every other one a process
// is in (a container's, a service's private mounts), through one of its
// processes: a device number is the same in each.
void refuse_mounted_or_exit(const struct shared_set *set, const char *device_path)
{
	char mount_point[PATH_MAX], path[64], comm[64];
	struct ns_list others;

	if (mounted_in("/proc/self/mountinfo", set, mount_point, sizeof mount_point))
		device_exit(device_path, "partition is mounted on %s\n", mount_point);
	read_other_mount_namespaces(&others);
	for (int i = 0; i < others.count; i++) {
		int pid = others.ns[i].pid;

		snprintf(path, sizeof path, "/proc/%d/mountinfo", pid);
		if (!mounted_in(path, set, mount_point, sizeof mount_point))
			continue;
		process_name(pid, comm, sizeof comm);
		device_exit(device_path,
			    "partition is mounted on %s in the mount namespace of process %d (%s)\n",
			    mount_point, pid, comm);
	}
	ns_list_free(&others);
}

void lock_or_exit(int dev, const struct shared_set *set, const char *device_path)
{
	struct lock_conflict why = {};
	int r = lock_mtd(dev, set, &why);

	if (r > 0 && why.type == F_RDLCK && why.pid > 0)
		device_exit(device_path, "device is busy: process %d holds a read lock on %s\n",
			    (int)why.pid, why.name);
	if (r > 0 && why.type == F_RDLCK)
		device_exit(device_path, "device is busy: another process holds a read lock on %s\n",
			    why.name);
	if (r > 0)
		device_exit(device_path, "device is busy: another fwinstall is installing to it\n");
	if (r < 0)
		device_exit(device_path, "can't lock the device: %s\n", strerror(errno));
}

void read_guard_view(int mtd_index, const char *label, int image_fd, struct guard_view *v)
{
	v->have_image = fstat(image_fd, &v->image) == 0;
	read_shared_set(mtd_index, label, &v->set);
}

void free_guard_view(struct guard_view *v)
{
	free_shared_set(&v->set);
}

void refuse_own_node_or_exit(const struct guard_view *v, int mtd_index,
			     const char *device_path, const char *image_path)
{
	if (v->have_image && is_own_node(v->image.st_mode, v->image.st_rdev, mtd_index))
		device_exit(device_path, "the image %s is this partition's own device\n",
			    image_path);
}

void refuse_ubi_or_exit(const struct shared_set *set, const char *device_path)
{
	char ubi[sizeof "ubi-2147483648"];

	if (ubi_on_set(set, ubi, sizeof ubi))
		device_exit(device_path, "UBI is attached to the partition (%s)\n", ubi);
}

// A file system on the flash that no mount table shows (lazily
// unmounted, another mount namespace) still reports its device.
void refuse_image_on_set_or_exit(const struct guard_view *v, const char *device_path,
				 const char *image_path)
{
	if (v->have_image && set_has_block(&v->set, v->image.st_dev))
		device_exit(device_path, "the image %s is on a file system on this partition\n",
			    image_path);
}

void hold_mtdblocks_or_exit(const struct shared_set *set, const char *device_path)
{
	for (int i = 0; i < set->mtd_count; i++)
		if (hold_mtdblock(set->mtd[i].index) == BLOCK_EXCLUSIVE)
			device_exit(device_path,
				    "partition is in use: /dev/mtdblock%d is held open exclusively\n",
				    set->mtd[i].index);
}
