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
#include "../digest.h"
#include "../image.h"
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
// a mounted file system, and a device another run is installing to.
static void guard_mtd_or_exit(int dev, int mtd_index, const char *device_path,
			      int image_fd, const char *image_path,
			      const char *label)
{
	struct stat st;
	char mount_point[PATH_MAX];

	if (fstat(image_fd, &st) == 0 && is_own_node(st.st_mode, st.st_rdev, mtd_index))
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
	int r = lock_mtd(dev);
	if (r > 0)
		device_exit(device_path, "device is busy: another fwinstall is installing to it\n");
	if (r < 0)
		device_exit(device_path, "can't lock the device: %s\n", strerror(errno));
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

// The component, as the copy and the read-back take it: from the image
// file, piece by piece, checked against the digests of its pieces taken
// before the erase; or, for an image that is a device (which may share
// flash with the target, so that the erase would change it), from a copy
// held in memory.
struct image_source {
	int fd;
	const char *path;
	int64_t offset;
	int32_t len;
	unsigned char *held;	// the whole component, or nullptr
	struct stat st;		// the image file before the erase
};

// One digest per VERIFY_PIECE of the component; a component is below
// 2 GiB. Static: only the pieces a component has are ever touched.
enum { MAX_PIECES = (INT32_MAX / VERIFY_PIECE) + 1 };
static uint64_t piece_digest[MAX_PIECES];

static int32_t piece_len(int32_t len, int64_t done)
{
	return len - done < VERIFY_PIECE ? (int32_t)(len - done) : VERIFY_PIECE;
}

// A failed read's error text; a short one sets no errno.
static const char *read_error(ssize_t got)
{
	return got < 0 ? strerror(errno) : "unexpected end of file";
}

static int read_image_at(const struct image_source *src, unsigned char *buf,
			 int32_t n, int64_t at)
{
	ssize_t got = pread_full(src->fd, buf, (size_t)n, (off_t)(src->offset + at));

	if (got == n)
		return 0;
	fprintf(stderr, "read error on %s: %s\n", src->path, read_error(got));
	return -1;
}

[[noreturn]] static void image_changed_exit(const char *image_path)
{
	fprintf(stderr, "image %s changed during the install\n", image_path);
	exit(1);
}

// Reads the component once before anything is erased: into memory for an
// image that is no regular file, else into the digests of its pieces.
static void read_component_or_exit(struct image_source *src,
				   const char *device_path, unsigned char *buf)
{
	if (fstat(src->fd, &src->st) < 0)
		memset(&src->st, 0, sizeof src->st);
	if (!S_ISREG(src->st.st_mode)) {
		src->held = (unsigned char *)malloc(src->len > 0 ? (size_t)src->len : 1);
		if (!src->held)
			device_exit(device_path, "can't hold the image %s in memory: %s\n",
				    src->path, strerror(ENOMEM));
		if (read_image_at(src, src->held, src->len, 0))
			exit(1);
		return;
	}
	for (int64_t done = 0; done < src->len; done += VERIFY_PIECE) {
		int32_t n = piece_len(src->len, done);

		if (read_image_at(src, buf, n, done))
			exit(1);
		piece_digest[done / VERIFY_PIECE] = digest_of(buf, (size_t)n);
	}
}

// The header and length table read again once the component is: a table
// rewritten since the run began may have moved the component.
static void check_header_or_exit(const struct image_source *src, const char *label)
{
	struct image_header h;
	int part = partition_index(label);

	if (part < 0)
		return;
	if (read_image_header(src->fd, &h) != IMAGE_OK)
		image_changed_exit(src->path);
	struct component c = select_component(&h, part);
	if (c.offset != src->offset || c.len != src->len)
		image_changed_exit(src->path);
}

// A regular file's size or modification time changed since its component
// was read: an early sign of a change, even when the copy stopped short.
static bool image_stat_changed(const struct image_source *src)
{
	struct stat now;

	if (src->held)
		return false;
	return fstat(src->fd, &now) < 0 || image_changed(&src->st, &now);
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

// The n bytes of the piece at byte at of the component: in the held
// copy, or read into addr from the image's current position.
static const unsigned char *fetch_piece(const struct image_source *src,
					int64_t at, int32_t n, unsigned char *addr)
{
	if (src->held)
		return src->held + at;
	ssize_t got = read_full(src->fd, addr, (size_t)n);
	if (got != n) {
		fprintf(stderr, "read error on %s: %s\n", src->path, read_error(got));
		return nullptr;
	}
	return addr;
}

static int write_piece(int dev, const unsigned char *p, int32_t n,
		       const char *device_path)
{
	ssize_t put = write(dev, p, (size_t)n);

	if (put == n)
		return 0;
	fprintf(stderr, "CRC write error on %s: %s\n", device_path,
		put < 0 ? strerror(errno) : "short write");
	return -1;
}

// How the copy and the read-back end.
enum run_result { RUN_OK, RUN_FAILED, RUN_IMAGE_CHANGED };

// Digests what the copy wrote, a VERIFY_PIECE at a time, against the
// digests taken before the erase.
struct copy_check {
	struct digest d;
	int64_t piece_start;
	bool differs;
};

static void copy_check_add(struct copy_check *cc, const struct image_source *src,
			   int64_t at, const unsigned char *p, int32_t n)
{
	if (src->held)
		return;	// written from memory, checked against memory
	digest_update(&cc->d, p, (size_t)n);
	if (at + n - cc->piece_start == piece_len(src->len, cc->piece_start)) {
		if (digest_final(&cc->d) != piece_digest[cc->piece_start / VERIFY_PIECE])
			cc->differs = true;
		digest_init(&cc->d);
		cc->piece_start = at + n;
	}
}

// Moves the piece at byte at of the component to the device's current
// position, in one write.
static int copy_piece(int dev, const struct image_source *src, int64_t at,
		      int32_t n, unsigned char *addr, const char *device_path,
		      struct copy_check *cc)
{
	const unsigned char *p = fetch_piece(src, at, n, addr);

	if (!p || write_piece(dev, p, n, device_path))
		return -1;
	copy_check_add(cc, src, at, p, n);
	return 0;
}

// An image file is positioned before every full chunk, and once more
// before the tail, however short; a held copy needs no positioning.
static int seek_piece(const struct image_source *src, int64_t at)
{
	return src->held ? 0 : seek_image(src->fd, src->offset + at, src->path);
}

static enum run_result copy2mtd(int dev, const struct image_source *src,
				const char *device_path, uint32_t erasesize,
				unsigned char *addr)
{
	struct chunk_plan plan = plan_chunks(src->len);
	struct copy_check cc = {};

	digest_init(&cc.d);
	for (int32_t i = 0; i < plan.chunks; i++) {
		int64_t at = (int64_t)i * MTD_CHUNK;

		if (copy_dot_before(i, erasesize))
			putchar('.');
		fflush(stdout);
		if (seek_piece(src, at) ||
		    copy_piece(dev, src, at, MTD_CHUNK, addr, device_path, &cc))
			return RUN_FAILED;
		// MTD character devices have no fsync (EINVAL); kept, unexamined.
		(void)fsync(dev);
	}
	int64_t at = (int64_t)plan.chunks * MTD_CHUNK;
	if (seek_piece(src, at))
		return RUN_FAILED;
	if (plan.tail > 0) {
		putchar('.');
		fflush(stdout);
		if (copy_piece(dev, src, at, plan.tail, addr, device_path, &cc))
			return RUN_FAILED;
	}
	printf("\n");
	return cc.differs ? RUN_IMAGE_CHANGED : RUN_OK;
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

// What one piece read back from the device is worth: equal to the held
// copy, or to the digest of the image's piece. A piece whose digest
// differs is read from the image again to place the difference; if the
// image no longer holds what it held before the erase, that is the fault.
static enum run_result judge_piece(const struct image_source *src, int64_t done,
				   int32_t n, const unsigned char *back,
				   unsigned char *want, const char *device_path)
{
	const unsigned char *expect = src->held ? src->held + done : want;

	if (!src->held) {
		uint64_t d = piece_digest[done / VERIFY_PIECE];

		if (digest_of(back, (size_t)n) == d)
			return RUN_OK;
		if (read_image_at(src, want, n, done))
			return RUN_FAILED;
		if (digest_of(want, (size_t)n) != d)
			return RUN_IMAGE_CHANGED;
	}
	int64_t diff = first_difference(expect, back, n);
	if (diff < 0)
		return RUN_OK;
	fprintf(stderr, "verify error on %s at offset %lld: data differs\n",
		device_path, (long long)done + diff);
	return RUN_FAILED;
}

// Reads the component back from the device: a write the flash did not
// take must not pass for success. want and back hold VERIFY_PIECE bytes.
static enum run_result verify_mtd(int dev, const struct image_source *src,
				  const char *device_path, unsigned char *want,
				  unsigned char *back)
{
	for (int64_t done = 0; done < src->len; done += VERIFY_PIECE) {
		int32_t n = piece_len(src->len, done);
		ssize_t got = pread_full(dev, back, (size_t)n, (off_t)done);

		if (got != n) {
			fprintf(stderr, "verify error on %s at offset %lld: %s\n",
				device_path, (long long)done,
				got < 0 ? strerror(errno) : "short read");
			return RUN_FAILED;
		}
		enum run_result r = judge_piece(src, done, n, back, want, device_path);
		if (r != RUN_OK)
			return r;
	}
	return RUN_OK;
}

static enum run_result copy_and_verify(int dev, const struct image_source *src,
				       const char *device_path, uint32_t erasesize,
				       unsigned char *want)
{
	printf("Write a part of %s( %dByte ) to %s:\n", src->path, src->len,
	       device_path);
	unsigned char *addr = (unsigned char *)malloc(MTD_CHUNK);
	assert(addr);
	enum run_result r = copy2mtd(dev, src, device_path, erasesize, addr);
	free(addr);
	if (r != RUN_OK)
		return r;
	set_stop_phase(STOP_IN_READBACK);
	return verify_mtd(dev, src, device_path, want, want + VERIFY_PIECE);
}

// The device and what was learnt of it before the erase.
struct mtd_target {
	int dev;
	char device_path[MTD_PATH_SIZE];
	struct mtd_info_user info;
};

// Everything a run does before the first erase: the device opened,
// measured and guarded, the component read. Ends the process on a
// refusal. want: the read-back's buffers, allocated here.
static void prepare_or_exit(struct mtd_target *t, struct image_source *src,
			    int mtd_index, const char *label, unsigned char **want_out)
{
	t->dev = open_mtd_or_exit(mtd_index, t->device_path);
	get_geometry_or_exit(t->dev, t->device_path, src->len, &t->info);
	guard_mtd_or_exit(t->dev, mtd_index, t->device_path, src->fd, src->path, label);
	unsigned char *want = (unsigned char *)malloc((size_t)2 * VERIFY_PIECE);
	assert(want);
	*want_out = want;
	read_component_or_exit(src, t->device_path, want);
	check_header_or_exit(src, label);
}

static struct image_source image_source_of(int image_fd, int32_t len,
					   const char *image_path, int32_t offset)
{
	struct image_source src = {};

	src.fd = image_fd;
	src.path = image_path;
	src.offset = offset;
	src.len = len;
	return src;
}

int write2mtd(int mtd_index, int image_fd, int32_t len,
	      const char *image_path, int32_t offset, const char *label)
{
	struct mtd_target t;
	struct image_source src = image_source_of(image_fd, len, image_path, offset);
	unsigned char *want;

	// A negative length would make a negative tail: refuse it first.
	if (len < 0) {
		fprintf(stderr, "bad length %d for %s\n", len, image_path);
		return -1;
	}
	prepare_or_exit(&t, &src, mtd_index, label, &want);
	catch_stop_signals(t.device_path);
	erase_mtd_or_exit(t.dev, t.device_path, &t.info);
	enum run_result r = copy_and_verify(t.dev, &src, t.device_path,
					    t.info.erasesize, want);
	close(t.dev);
	release_stop_signals();
	free(want);
	free(src.held);
	if (r == RUN_IMAGE_CHANGED || image_stat_changed(&src)) {
		fprintf(stderr, "image %s changed during the install\n", image_path);
		return -1;
	}
	return r == RUN_OK ? 0 : -1;
}

int check2mtd(int mtd_index, int image_fd, int32_t len,
	      const char *image_path, int32_t offset, const char *label)
{
	struct mtd_target t;
	struct image_source src = image_source_of(image_fd, len, image_path, offset);
	unsigned char *want;

	if (len < 0) {
		fprintf(stderr, "bad length %d for %s\n", len, image_path);
		return -1;
	}
	prepare_or_exit(&t, &src, mtd_index, label, &want);
	uint64_t blocks = ((uint64_t)t.info.size + t.info.erasesize - 1) / t.info.erasesize;
	printf("%s: would erase %s (%u bytes, %llu erase blocks of %u bytes) and write %d bytes of %s\n",
	       progname, t.device_path, t.info.size, (unsigned long long)blocks,
	       t.info.erasesize, len, image_path);
	close(t.dev);
	free(want);
	free(src.held);
	return 0;
}
