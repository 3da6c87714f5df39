#include "mtd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The assertion on the transfer buffer stays in release builds too.
#undef NDEBUG
#include <cassert>

#include "../fatal.h"

static_assert(MEMGETINFO == 0x80204D01, "MEMGETINFO request code");
static_assert(MEMERASE == 0x40084D02, "MEMERASE request code");
static_assert(sizeof(struct mtd_info_user) == 32);
static_assert(sizeof(struct erase_info_user) == 8);

// Opens the devfs-style name first, then the udev/mdev one. Whatever
// path ends up in device_path is the one every later message shows.
static int open_mtd(int mtd_index, char *device_path)
{
	snprintf(device_path, MTD_PATH_SIZE, "/dev/mtd/%d", mtd_index);
	int dev = open(device_path, O_RDWR);
	if (dev < 0 && errno == ENOENT) {
		snprintf(device_path, MTD_PATH_SIZE, "/dev/mtd%d", mtd_index);
		dev = open(device_path, O_RDWR);
	}
	if (dev < 0) {
		fprintf(stderr, "%s: %s: %s\n", progname, device_path,
			strerror(errno));
		exit(1);
	}
	return dev;
}

// Refuses, before anything is erased, a device that can't be erased in
// steps or can't hold the component.
static void get_geometry(int dev, const char *device_path, int32_t len,
			 struct mtd_info_user *info)
{
	if (ioctl(dev, MEMGETINFO, info) != 0) {
		fprintf(stderr, "%s: %s: unable to get MTD device info\n",
			progname, device_path);
		exit(1);
	}
	if (info->erasesize == 0) {
		fprintf(stderr, "%s: %s: MTD device reports an erase size of 0\n",
			progname, device_path);
		exit(1);
	}
	if ((uint32_t)len > info->size) {
		fprintf(stderr, "%s: %s: %d bytes won't fit in %u bytes\n",
			progname, device_path, len, info->size);
		exit(1);
	}
}

static void erase_mtd(int dev, const char *device_path,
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
			fprintf(stderr, "\n%s: %s: MTD Erase failure: %s\n",
				progname, device_path, strerror(errno));
			exit(1);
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

// Moves one piece of n bytes from the image's current position to the
// device's current position.
static int copy_piece(int dev, int image_fd, unsigned char *addr, int32_t n,
		      const char *image_path, const char *device_path)
{
	if (read(image_fd, addr, (size_t)n) != n) {
		fprintf(stderr, "read error on %s: %s\n", image_path,
			strerror(errno));
		return -1;
	}
	if (write(dev, addr, (size_t)n) != n) {
		fprintf(stderr, "CRC write error on %s: %s\n", device_path,
			strerror(errno));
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
// take must not pass for success.
static int verify_mtd(int dev, int image_fd, int32_t len, int32_t offset,
		      const char *image_path, const char *device_path,
		      unsigned char *addr)
{
	unsigned char back[MTD_CHUNK];

	for (int64_t done = 0; done < len; done += MTD_CHUNK) {
		int32_t n = len - done < MTD_CHUNK ? (int32_t)(len - done) : MTD_CHUNK;

		if (pread(image_fd, addr, (size_t)n, (off_t)(offset + done)) != n) {
			fprintf(stderr, "read error on %s: %s\n", image_path,
				strerror(errno));
			return -1;
		}
		ssize_t got = pread(dev, back, (size_t)n, (off_t)done);
		if (got != n) {
			fprintf(stderr, "verify error on %s at offset %lld: %s\n",
				device_path, (long long)done,
				got < 0 ? strerror(errno) : "short read");
			return -1;
		}
		int64_t diff = first_difference(addr, back, n);
		if (diff >= 0) {
			fprintf(stderr, "verify error on %s at offset %lld: data differs\n",
				device_path, (long long)(done + diff));
			return -1;
		}
	}
	return 0;
}

int write2mtd(int mtd_index, int image_fd, int32_t len,
	      const char *image_path, int32_t offset)
{
	char device_path[MTD_PATH_SIZE];
	struct mtd_info_user info;

	// A negative length would make a negative tail: refuse it first.
	if (len < 0) {
		fprintf(stderr, "bad length %d for %s\n", len, image_path);
		return -1;
	}
	int dev = open_mtd(mtd_index, device_path);
	get_geometry(dev, device_path, len, &info);
	erase_mtd(dev, device_path, &info);

	printf("Write a part of %s( %dByte ) to %s:\n", image_path, len,
	       device_path);
	unsigned char *addr = (unsigned char *)malloc(MTD_CHUNK);
	assert(addr);
	int r = copy2mtd(dev, image_fd, len, offset, image_path, device_path,
			 info.erasesize, addr);
	if (r == 0)
		r = verify_mtd(dev, image_fd, len, offset, image_path,
			       device_path, addr);
	free(addr);
	close(dev);
	return r;
}
