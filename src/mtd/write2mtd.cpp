// SPDX-License-Identifier: MIT
// Setting the device up (its nodes and geometry), erasing it, and the
// run, write2mtd (or, with --check, what it would do), which puts the
// guard, the copy and the read-back in order.
#include "write2mtd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// The assertion on the block plan's allocation stays in release builds too.
#undef NDEBUG
#include <cassert>

#include "../fwinstall/fatal.h"
#include "blockcache.h"
#include "copy.h"
#include "guard.h"
#include "mtdbase.h"
#include "progress.h"
#include "protect.h"
#include "skip.h"
#include "stop.h"

static_assert(MEMGETINFO == 0x80204D01, "MEMGETINFO request code");
static_assert(MEMERASE == 0x40084D02, "MEMERASE request code");
static_assert(sizeof(struct mtd_info_user) == 32);
static_assert(sizeof(struct erase_info_user) == 8);

enum mtd_geometry geometry_problem(const struct mtd_info_user *info, int32_t len)
{
	uint32_t tail = (uint32_t)len % MTD_CHUNK;

	if (info->type == MTD_NANDFLASH || info->type == MTD_MLCNANDFLASH)
		return MTD_IS_NAND;
	if (info->erasesize == 0)
		return MTD_NO_ERASESIZE;
	if (info->writesize != 0 &&
	    (MTD_CHUNK % info->writesize != 0 || tail % info->writesize != 0))
		return MTD_WRITESIZE;
	if ((uint32_t)len > info->size)
		return MTD_TOO_SMALL;
	return MTD_FITS;
}

// Opens the devfs-style name first, then the udev/mdev one. Whatever
// path ends up in device_path is the one every later message shows.
static int open_mtd_or_exit(int mtd_index, char *device_path)
{
	mtd_devfs_path(mtd_index, device_path);
	int dev = open(device_path, O_RDWR);
	if (dev < 0 && errno == ENOENT) {
		mtd_udev_path(mtd_index, device_path);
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
	case MTD_FITS:
		return;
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

static void erase_mtd_or_exit(int dev, const char *device_path,
			      const struct mtd_info_user *info, int progress_fd)
{
	struct erase_info_user erase;

	printf("Begin erasing:\n");
	erase.length = info->erasesize;
	uint64_t blocks = ((uint64_t)info->size + info->erasesize - 1) / info->erasesize;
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
		report_progress(progress_fd, PROGRESS_ERASE, start / info->erasesize + 1, blocks);
	}
	printf("\n");
}

// The device and what was learnt of it before the erase.
struct mtd_target {
	int dev;
	char device_path[MTD_PATH_SIZE];
	struct mtd_info_user info;
};

// Everything a run does before the first erase: the device opened,
// measured and guarded, the component read. Ends the process on a
// refusal.
static void prepare_or_exit(struct mtd_target *t, struct image_source *src,
			    int mtd_index, const struct run_options *opt)
{
	const char *label = partition_names[src->part];

	t->dev = open_mtd_or_exit(mtd_index, t->device_path);
	get_geometry_or_exit(t->dev, t->device_path, src->len, &t->info);
	refuse_locked_or_exit(t->dev, t->device_path, label, &t->info);
	guard_mtd_or_exit(t->dev, mtd_index, t->device_path, src->fd, src->path, label);
	read_component_or_exit(src, t->device_path, opt->component_sha256);
}

// The install proper, once everything before the erase is done.
static int install_prepared(struct mtd_target *t, struct image_source *src,
			    int progress_fd)
{
	flush_held_blocks();
	catch_stop_signals(t->device_path);
	erase_mtd_or_exit(t->dev, t->device_path, &t->info, progress_fd);
	enum run_result r = copy_and_verify(t->dev, src, t->device_path,
					    t->info.erasesize, progress_fd);
	invalidate_held_blocks();	// whatever the copy and read-back found
	release_stop_signals();
	if (r == RUN_IMAGE_CHANGED) {
		print_image_changed(src->path);
		return -1;
	}
	return r == RUN_OK ? 0 : -1;
}

// The blocks of the partition that don't hold what they must, one byte
// each, as the survey finds them. Ends the process on a refusal.
static unsigned char *survey_blocks(const struct mtd_target *t,
				    const struct image_source *src,
				    struct block_geometry *g)
{
	*g = { t->info.size, t->info.erasesize, src->len };
	unsigned char *differs = (unsigned char *)calloc(block_count(g), 1);
	assert(differs);
	survey_or_exit(t->dev, src, t->device_path, g, differs);
	return differs;
}

// The install that erases and writes only the blocks that differ.
static int install_differing(struct mtd_target *t, struct image_source *src,
			     int progress_fd)
{
	struct block_geometry g;

	flush_held_blocks();
	unsigned char *differs = survey_blocks(t, src, &g);
	catch_stop_signals(t->device_path);
	erase_differing_or_exit(t->dev, t->device_path, &g, differs, progress_fd);
	enum run_result r = copy_differing_and_verify(t->dev, src, t->device_path,
						      &g, differs, progress_fd);
	invalidate_held_blocks();	// whatever the copy and read-back found
	release_stop_signals();
	free(differs);
	if (r == RUN_IMAGE_CHANGED) {
		print_image_changed(src->path);
		return -1;
	}
	return r == RUN_OK ? 0 : -1;
}

// What --check --skip-unchanged says instead of erasing: the survey's
// counts.
static int say_which_blocks(const struct mtd_target *t, const struct image_source *src)
{
	struct block_geometry g;
	unsigned char *differs = survey_blocks(t, src, &g);
	struct block_counts c = count_blocks(&g, differs);

	printf("%s: would erase %llu of the %llu erase blocks of %s (%u bytes each), write %llu of them from %s and keep %llu unchanged\n",
	       progname, (unsigned long long)c.erased, (unsigned long long)c.blocks,
	       t->device_path, t->info.erasesize, (unsigned long long)c.written,
	       src->path, (unsigned long long)c.kept);
	free(differs);
	release_held_blocks();
	return 0;
}

// What --check says instead of erasing.
static int say_what_would_be_done(const struct mtd_target *t,
				  const struct image_source *src)
{
	uint64_t blocks = ((uint64_t)t->info.size + t->info.erasesize - 1) / t->info.erasesize;

	printf("%s: would erase %s (%u bytes, %llu erase blocks of %u bytes) and write %d bytes of %s\n",
	       progname, t->device_path, t->info.size, (unsigned long long)blocks,
	       t->info.erasesize, src->len, src->path);
	release_held_blocks();
	return 0;
}

// One run of either kind: the negative length refused first (it would
// make a negative tail), then everything before the erase, then the
// install or, with --check, what it would do.
int write2mtd(int mtd_index, int image_fd, int32_t len, const char *image_path,
	      int32_t offset, enum partition part, const struct run_options *opt)
{
	struct mtd_target t;
	struct image_source src = image_source_of(image_fd, len, image_path, offset, part);

	if (len < 0) {
		fprintf(stderr, "bad length %d for %s\n", len, image_path);
		return -1;
	}
	prepare_or_exit(&t, &src, mtd_index, opt);
	int r;
	if (opt->skip_unchanged)
		r = opt->check ? say_which_blocks(&t, &src)
			       : install_differing(&t, &src, opt->progress_fd);
	else
		r = opt->check ? say_what_would_be_done(&t, &src)
			       : install_prepared(&t, &src, opt->progress_fd);
	close(t.dev);
	release_component(&src);
	return r;
}
