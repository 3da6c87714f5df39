// SPDX-License-Identifier: MIT
#include "mtd.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// The assertion on the transfer buffer stays in release builds too.
#undef NDEBUG
#include <cassert>

#include "../fatal.h"
#include "../io.h"
#include "stop.h"

static_assert(MEMGETINFO == 0x80204D01, "MEMGETINFO request code");
static_assert(MEMERASE == 0x40084D02, "MEMERASE request code");
static_assert(sizeof(struct mtd_info_user) == 32);
static_assert(sizeof(struct erase_info_user) == 8);

// The read-back compares the device with the image in pieces this big.
enum { VERIFY_PIECE = 65536 };

// Every set-up, refusal and erase failure ends here: "NAME: DEVICE: "
// and the message on standard error, then status 1.
[[noreturn]] static void device_exit(const char *device_path, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
static void device_exit(const char *device_path, const char *fmt, ...)
{
	va_list ap;

	fprintf(stderr, "%s: %s: ", progname, device_path);
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	exit(1);
}

// Opens the devfs-style name first, then the udev/mdev one. Whatever
// path ends up in device_path is the one every later message shows.
static int open_mtd_or_exit(int mtd_index, char *device_path)
{
	snprintf(device_path, MTD_PATH_SIZE, "/dev/mtd/%d", mtd_index);
	int dev = open(device_path, O_RDWR);
	if (dev < 0 && errno == ENOENT) {
		snprintf(device_path, MTD_PATH_SIZE, "/dev/mtd%d", mtd_index);
		dev = open(device_path, O_RDWR);
	}
	if (dev < 0)
		device_exit(device_path, "%s\n", strerror(errno));
	return dev;
}

// Refuses, before anything is erased, a device that can't be erased in
// steps, can't be written in the copy's pieces or can't hold the component.
static void get_geometry_or_exit(int dev, const char *device_path, int32_t len,
				 struct mtd_info_user *info)
{
	if (ioctl(dev, MEMGETINFO, info) != 0)
		device_exit(device_path, "unable to get MTD device info\n");
	switch (geometry_problem(info, len)) {
	case MTD_IS_NAND:
		device_exit(device_path, "NAND flash is not supported\n");
	case MTD_NO_ERASESIZE:
		device_exit(device_path, "MTD device reports an erase size of 0\n");
	case MTD_WRITESIZE:
		device_exit(device_path, "MTD device needs writes in multiples of %u bytes\n",
			    info->writesize);
	case MTD_TOO_SMALL:
		device_exit(device_path, "%d bytes won't fit in %u bytes\n", len,
			    info->size);
	}
}

// Refuses an image that is the partition itself, a partition that carries
// a mounted file system or UBI, an image stored on the partition's flash,
// a device another run is installing to and one whose mtdblock node is
// held exclusively; holds that node, flushed.
static void guard_mtd_or_exit(int dev, int mtd_index, const char *device_path,
			      int image_fd, const char *image_path,
			      const char *label)
{
	struct stat st;
	char mount_point[PATH_MAX], ubi[sizeof "ubi-2147483648"];
	bool have_image = fstat(image_fd, &st) == 0;

	if (have_image && is_own_node(st.st_mode, st.st_rdev, mtd_index))
		device_exit(device_path, "the image %s is this partition's own device\n",
			    image_path);
	FILE *mountinfo = fopen("/proc/self/mountinfo", "re");
	if (mountinfo) {
		bool mounted = scan_mountinfo(mountinfo, mtd_index, label, mount_point,
					      sizeof mount_point);
		fclose(mountinfo);
		if (mounted)
			device_exit(device_path, "partition is mounted on %s\n", mount_point);
	}
	if (ubi_on_flash_of(mtd_index, ubi, sizeof ubi))
		device_exit(device_path, "UBI is attached to the partition (%s)\n", ubi);
	// A file system on the flash that no mount table shows (lazily
	// unmounted, another mount namespace) still reports its device.
	if (have_image && device_on_flash_of(st.st_dev, mtd_index))
		device_exit(device_path, "the image %s is on a file system on this partition\n",
			    image_path);
	int r = lock_mtd(dev, mtd_index);
	if (r > 0)
		device_exit(device_path, "device is busy: another fwinstall is installing to it\n");
	if (r < 0)
		device_exit(device_path, "can't lock the device: %s\n", strerror(errno));
	// After the lock, so that a second run is told about the first one
	// rather than about the first one's hold on the block node.
	if (hold_mtdblock(mtd_index) == BLOCK_EXCLUSIVE)
		device_exit(device_path,
			    "partition is in use: /dev/mtdblock%d is held open exclusively\n",
			    mtd_index);
}

static void erase_mtd_or_exit(int dev, const char *device_path,
			      const struct mtd_info_user *info)
{
	struct erase_info_user erase;

	printf("Begin erasing:\n");
	erase.length = info->erasesize;
	// 64-bit so that the last step can't wrap around to 0.
	for (uint64_t start = 0; start < info->size; start += info->erasesize) {
		putchar('.');
		fflush(stdout);
		erase.start = (uint32_t)start;
		if (ioctl(dev, MEMERASE, &erase) != 0) {
			int e = errno;
			fputc('\n', stderr);
			device_exit(device_path, "MTD Erase failure: %s\n", strerror(e));
		}
	}
	printf("\n");
}

static int seek_image(int image_fd, int64_t at, const char *image_path)
{
	if (lseek(image_fd, (off_t)at, SEEK_SET) == -1) {
		fprintf(stderr, "seek error on %s: %s\n", image_path,
			strerror(errno));
		return -1;
	}
	return 0;
}

// A failed read's error text; a short one sets no errno.
static const char *read_error(ssize_t got)
{
	return got < 0 ? strerror(errno) : "unexpected end of file";
}

// Moves one piece of n bytes from the image's current position to the
// device's current position, in one write.
static int copy_piece(int dev, int image_fd, unsigned char *addr, int32_t n,
		      const char *image_path, const char *device_path)
{
	ssize_t got = read_full(image_fd, addr, (size_t)n);

	if (got != n) {
		fprintf(stderr, "read error on %s: %s\n", image_path, read_error(got));
		return -1;
	}
	ssize_t put = write(dev, addr, (size_t)n);
	if (put != n) {
		fprintf(stderr, "CRC write error on %s: %s\n", device_path,
			put < 0 ? strerror(errno) : "short write");
		return -1;
	}
	return 0;
}

static int copy2mtd(int dev, int image_fd, int32_t len, int32_t offset,
		    const char *image_path, const char *device_path,
		    uint32_t erasesize, unsigned char *addr)
{
	struct chunk_plan plan = plan_chunks(len);

	for (int32_t i = 0; i < plan.chunks; i++) {
		if (copy_dot_before(i, erasesize))
			putchar('.');
		fflush(stdout);
		if (seek_image(image_fd, offset + (int64_t)i * MTD_CHUNK,
			       image_path) ||
		    copy_piece(dev, image_fd, addr, MTD_CHUNK, image_path,
			       device_path))
			return -1;
		// MTD character devices have no fsync (EINVAL); kept, unexamined.
		(void)fsync(dev);
	}
	if (seek_image(image_fd, offset + (int64_t)plan.chunks * MTD_CHUNK,
		       image_path))
		return -1;
	if (plan.tail > 0) {
		putchar('.');
		fflush(stdout);
		if (copy_piece(dev, image_fd, addr, plan.tail, image_path,
			       device_path))
			return -1;
	}
	printf("\n");
	return 0;
}

static int64_t first_difference(const unsigned char *a, const unsigned char *b,
				int32_t n)
{
	// memcmp settles the usual case fast; the loop only places a mismatch.
	if (memcmp(a, b, (size_t)n) == 0)
		return -1;
	for (int32_t i = 0; i < n; i++)
		if (a[i] != b[i])
			return i;
	return -1;
}

// Reads the component back from the device: a write the flash did not
// take must not pass for success. want and back hold VERIFY_PIECE bytes.
static int verify_mtd(int dev, int image_fd, int32_t len, int32_t offset,
		      const char *image_path, const char *device_path,
		      unsigned char *want, unsigned char *back)
{
	for (int64_t done = 0; done < len; done += VERIFY_PIECE) {
		int32_t n = len - done < VERIFY_PIECE ? (int32_t)(len - done) : VERIFY_PIECE;
		ssize_t got = pread_full(image_fd, want, (size_t)n, (off_t)(offset + done));

		if (got != n) {
			fprintf(stderr, "read error on %s: %s\n", image_path, read_error(got));
			return -1;
		}
		got = pread_full(dev, back, (size_t)n, (off_t)done);
		if (got != n) {
			fprintf(stderr, "verify error on %s at offset %lld: %s\n",
				device_path, (long long)done,
				got < 0 ? strerror(errno) : "short read");
			return -1;
		}
		int64_t diff = first_difference(want, back, n);
		if (diff >= 0) {
			fprintf(stderr, "verify error on %s at offset %lld: data differs\n",
				device_path, (long long)done + diff);
			return -1;
		}
	}
	return 0;
}

static int copy_and_verify(int dev, int image_fd, int32_t len, int32_t offset,
			   const char *image_path, const char *device_path,
			   uint32_t erasesize)
{
	printf("Write a part of %s( %dByte ) to %s:\n", image_path, len,
	       device_path);
	unsigned char *addr = (unsigned char *)malloc(MTD_CHUNK);
	assert(addr);
	int r = copy2mtd(dev, image_fd, len, offset, image_path, device_path,
			 erasesize, addr);
	free(addr);
	if (r != 0)
		return r;
	unsigned char *want = (unsigned char *)malloc((size_t)2 * VERIFY_PIECE);
	assert(want);
	r = verify_mtd(dev, image_fd, len, offset, image_path, device_path, want,
		       want + VERIFY_PIECE);
	free(want);
	return r;
}

int write2mtd(int mtd_index, int image_fd, int32_t len,
	      const char *image_path, int32_t offset, const char *label)
{
	char device_path[MTD_PATH_SIZE];
	struct mtd_info_user info;

	// A negative length would make a negative tail: refuse it first.
	if (len < 0) {
		fprintf(stderr, "bad length %d for %s\n", len, image_path);
		return -1;
	}
	int dev = open_mtd_or_exit(mtd_index, device_path);
	get_geometry_or_exit(dev, device_path, len, &info);
	guard_mtd_or_exit(dev, mtd_index, device_path, image_fd, image_path, label);
	catch_stop_signals(device_path);
	erase_mtd_or_exit(dev, device_path, &info);
	int r = copy_and_verify(dev, image_fd, len, offset, image_path, device_path,
				info.erasesize);
	invalidate_held_block();	// whatever the copy and read-back found
	close(dev);
	release_stop_signals();
	return r;
}
