// SPDX-License-Identifier: MIT
/*
 * ref: the bare reference loop of the benchmark (static armhf, runs in
 * the guest).  It issues the calls fwinstall's design fixes, in the same
 * order, and nothing else: open the image and the device, MEMGETINFO,
 * one MEMERASE per erase block of the whole device, then per piece an
 * absolute lseek of the image, a read, a write to the device and an
 * fsync of it, then the read-back (pread of the image and of the device,
 * compared).  No progress output: the floor for this I/O pattern.
 *
 *   ref [-n] [-e] [-b PIECE] [-v VPIECE] DEVICE IMAGE OFFSET LENGTH
 *
 *   -n         no fsync after each piece
 *   -e         erase only the blocks the component covers, not the whole
 *              device (what such an install would cost)
 *   -b PIECE   bytes per copied piece (default 1024, as fwinstall)
 *   -v VPIECE  bytes per read-back pread (default 1024, as fwinstall)
 *
 * When everything is done it prints one line, the phase times in seconds
 * from clock_gettime(CLOCK_MONOTONIC):
 *
 *   erase SECONDS copy SECONDS verify SECONDS
 *
 * Exit status: 0 written and read back; 1 a call failed or the data
 * differs (message on stderr); 2 bad usage.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>
#include <mtd/mtd-user.h>

enum { MAX_PIECE = 64 * 1024 };

static unsigned char buf[MAX_PIECE], back[MAX_PIECE];

static void die(const char *what)
{
	fprintf(stderr, "ref: %s: %s\n", what, strerror(errno));
	exit(1);
}

static long long number(const char *s)
{
	char *end;
	long long v;

	errno = 0;
	v = strtoll(s, &end, 0);
	if (*s == '\0' || *end != '\0' || errno || v < 0) {
		fprintf(stderr, "ref: bad number '%s'\n", s);
		exit(2);
	}
	return v;
}

static double now(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void usage(void)
{
	fprintf(stderr, "usage: ref [-n] [-e] [-b PIECE] [-v VPIECE] DEVICE IMAGE OFFSET LENGTH\n");
	exit(2);
}

/* One piece: absolute lseek of the image, read, write to the device. */
static void copy_piece(int img, int dev, off_t at, size_t n)
{
	if (lseek(img, at, SEEK_SET) == (off_t)-1)
		die("lseek image");
	if (n == 0)
		return;
	if (read(img, buf, n) != (ssize_t)n)
		die("read image");
	if (write(dev, buf, n) != (ssize_t)n)
		die("write device");
}

int main(int argc, char **argv)
{
	int opt, do_fsync = 1, covered_only = 0;
	size_t piece = 1024, vpiece = 1024;

	while ((opt = getopt(argc, argv, "neb:v:")) != -1) {
		switch (opt) {
		case 'n': do_fsync = 0; break;
		case 'e': covered_only = 1; break;
		case 'b': piece = (size_t)number(optarg); break;
		case 'v': vpiece = (size_t)number(optarg); break;
		default: usage();
		}
	}
	if (argc - optind != 4 || piece == 0 || piece > MAX_PIECE ||
	    vpiece == 0 || vpiece > MAX_PIECE)
		usage();
	const char *dev_path = argv[optind], *img_path = argv[optind + 1];
	off_t offset = (off_t)number(argv[optind + 2]);
	long long len = number(argv[optind + 3]);

	int img = open(img_path, O_RDONLY);
	if (img < 0)
		die(img_path);
	int dev = open(dev_path, O_RDWR);
	if (dev < 0)
		die(dev_path);
	struct mtd_info_user info;
	if (ioctl(dev, MEMGETINFO, &info) != 0)
		die("MEMGETINFO");
	if (info.erasesize == 0 || (unsigned long long)len > info.size) {
		fprintf(stderr, "ref: %lld bytes, device %u bytes, erase size %u\n",
			len, info.size, info.erasesize);
		return 1;
	}

	double t0 = now();
	struct erase_info_user erase = { .length = info.erasesize };
	uint64_t erase_end = info.size;
	if (covered_only)
		erase_end = ((uint64_t)len + info.erasesize - 1) / info.erasesize * info.erasesize;
	for (uint64_t at = 0; at < erase_end; at += info.erasesize) {
		erase.start = (uint32_t)at;
		if (ioctl(dev, MEMERASE, &erase) != 0)
			die("MEMERASE");
	}

	double t1 = now();
	long long pieces = len / (long long)piece;
	for (long long i = 0; i < pieces; i++) {
		copy_piece(img, dev, offset + (off_t)(i * (long long)piece), piece);
		if (do_fsync)
			(void)fsync(dev); /* EINVAL on MTD, as for fwinstall */
	}
	/* The tail, after the same absolute lseek fwinstall makes. */
	copy_piece(img, dev, offset + (off_t)(pieces * (long long)piece),
		   (size_t)(len - pieces * (long long)piece));

	double t2 = now();
	for (long long done = 0; done < len; done += (long long)vpiece) {
		size_t n = len - done < (long long)vpiece ? (size_t)(len - done) : vpiece;

		if (pread(img, buf, n, offset + (off_t)done) != (ssize_t)n)
			die("pread image");
		if (pread(dev, back, n, (off_t)done) != (ssize_t)n)
			die("pread device");
		if (memcmp(buf, back, n) != 0) {
			fprintf(stderr, "ref: data differs in the piece at %lld\n", done);
			return 1;
		}
	}
	double t3 = now();

	close(dev);
	close(img);
	printf("erase %.6f copy %.6f verify %.6f\n", t1 - t0, t2 - t1, t3 - t2);
	return 0;
}
