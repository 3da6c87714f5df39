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

// The device and what was learnt of it before the erase: its geometry,
// and with --skip-unchanged the blocks that differ (else nullptr: every
// block, as the whole install erases them all).
struct mtd_target {
	int dev;
	char device_path[MTD_PATH_SIZE];
	struct mtd_info_user info;
	struct block_geometry g;
	unsigned char *differs;
};

// The component read before the erase; with --skip-unchanged in one
// pass with the survey of the partition, which marks the blocks that
// don't hold what they must, one byte each. Ends the process on a
// refusal.
static void read_component_and_survey(struct mtd_target *t, struct image_source *src,
				      const struct run_options *opt)
{
	t->differs = nullptr;
	if (!opt->skip_unchanged) {
		read_component_or_exit(src, t->device_path, opt->component_sha256);
		return;
	}
	t->differs = (unsigned char *)calloc(block_count(&t->g), 1);
	assert(t->differs);
	read_and_survey_or_exit(t->dev, src, t->device_path, opt->component_sha256, &t->g,
				t->differs);
}

// Every check a run makes about the device before the first erase, in
// the order made; each refusal ends the process (status 1). A new check
// goes into this list, at the first place where what it asks is known:
// after the geometry for one about the device's size or blocks, inside
// the guard (after read_guard_view()) for one about what shares the
// flash, before the lock when a second run must not be told about it
// first. What main checks earlier has to be checked earlier: the
// standard streams before anything is printed, the progress descriptor
// before anything is opened (refuse_mtd_stdio_or_exit() and
// refuse_progress_fd_or_exit(), guard.h), the image's header, component
// and manifest before the partition is looked up.
static void check_before_erase_or_exit(struct mtd_target *t, struct image_source *src,
				       int mtd_index, const struct run_options *opt)
{
	const char *label = partition_names[src->part];
	struct guard_view v;

	t->dev = open_mtd_or_exit(mtd_index, t->device_path);
	get_geometry_or_exit(t->dev, t->device_path, src->len, &t->info);
	refuse_locked_or_exit(t->dev, t->device_path, label, &t->info);

	read_guard_view(mtd_index, label, src->fd, &v);
	refuse_own_node_or_exit(&v, mtd_index, t->device_path, src->path);
	refuse_mounted_or_exit(&v.set, t->device_path);
	refuse_ubi_or_exit(&v.set, t->device_path);
	refuse_image_on_set_or_exit(&v, t->device_path, src->path);
	// The lock before the holds, so that a second run is told about the
	// first one rather than about the first one's hold on the block node.
	lock_or_exit(t->dev, &v.set, t->device_path);
	hold_mtdblocks_or_exit(&v.set, t->device_path);
	free_guard_view(&v);

	// What the survey reads must be what is on flash: the held nodes'
	// caches are written out first, but not by --check, which writes
	// nothing.
	if (!opt->check)
		flush_held_blocks();
	// The component (its SHA-256, the header read again) and with
	// --skip-unchanged the partition, in one pass.
	t->g = { t->info.size, t->info.erasesize, src->len };
	read_component_and_survey(t, src, opt);
}

void erase_blocks_or_exit(int dev, const char *device_path, const struct block_geometry *g,
			  const unsigned char *differs, int progress_fd)
{
	struct erase_info_user erase;
	uint64_t blocks = block_count(g), done = 0;
	uint64_t total = count_blocks(g, differs).erased;

	printf("Begin erasing:\n");
	erase.length = g->erasesize;
	for (uint64_t b = 0; b < blocks; b++) {
		if (block_action_of(g, differs, b) == BLOCK_KEEP)
			continue;
		putchar('.');
		fflush(stdout);
		erase.start = (uint32_t)block_extent_of(g, b).start;
		if (ioctl(dev, MEMERASE, &erase) != 0) {
			int e = errno;
			fputc('\n', stderr);
			device_exit(device_path, "MTD Erase failure: %s\n", strerror(e));
		}
		report_progress(progress_fd, PROGRESS_ERASE, ++done, total);
	}
	if (total == 0)
		report_progress(progress_fd, PROGRESS_ERASE, 0, 0);
	printf("\n");
}

enum run_result copy_and_verify(int dev, const struct image_source *src,
				const char *device_path, const struct block_geometry *g,
				const unsigned char *differs, int progress_fd)
{
	printf("Write a part of %s( %dByte ) to %s:\n", src->path, src->len,
	       device_path);
	enum run_result r = differs ? copy_differing(dev, src, device_path, g, differs, progress_fd)
				    : copy_component(dev, src, device_path, g->erasesize,
						     progress_fd);
	if (r != RUN_OK)
		return r;
	if (differs) {
		struct block_counts c = count_blocks(g, differs);
		printf("%llu of %llu erase blocks kept unchanged\n",
		       (unsigned long long)c.kept, (unsigned long long)c.blocks);
	}
	// The copy's rows are complete: a stop in the read-back must not lose
	// them in the stdio buffer.
	fflush(stdout);
	set_stop_phase(STOP_IN_READBACK);
	return differs ? verify_partition(dev, src, device_path, g, differs, progress_fd)
		       : verify_component(dev, src, device_path, progress_fd);
}

// The install from the first erase to its result, the same for both
// kinds of run.
static int install(const struct mtd_target *t, const struct image_source *src,
		   int progress_fd)
{
	catch_stop_signals(t->device_path);
	erase_blocks_or_exit(t->dev, t->device_path, &t->g, t->differs, progress_fd);
	enum run_result r = copy_and_verify(t->dev, src, t->device_path, &t->g, t->differs,
					    progress_fd);
	invalidate_held_blocks();	// whatever the copy and read-back found
	release_stop_signals();
	if (r == RUN_IMAGE_CHANGED) {
		print_image_changed(src->path);
		return -1;
	}
	return r == RUN_OK ? 0 : -1;
}

// What --check says instead of erasing: with --skip-unchanged the
// survey's counts, else the whole partition's.
static int say_what_would_be_done(const struct mtd_target *t,
				  const struct image_source *src)
{
	struct block_counts c = count_blocks(&t->g, t->differs);

	if (t->differs)
		printf("%s: would erase %llu of the %llu erase blocks of %s (%u bytes each), write %llu of them from %s and keep %llu unchanged\n",
		       progname, (unsigned long long)c.erased, (unsigned long long)c.blocks,
		       t->device_path, t->info.erasesize, (unsigned long long)c.written,
		       src->path, (unsigned long long)c.kept);
	else
		printf("%s: would erase %s (%u bytes, %llu erase blocks of %u bytes) and write %d bytes of %s\n",
		       progname, t->device_path, t->info.size, (unsigned long long)c.blocks,
		       t->info.erasesize, src->len, src->path);
	release_held_blocks();
	return 0;
}

// One run of either kind: the negative length refused first (it would
// make a negative tail), then every check before the erase, then the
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
	check_before_erase_or_exit(&t, &src, mtd_index, opt);
	int r = opt->check ? say_what_would_be_done(&t, &src)
			   : install(&t, &src, opt->progress_fd);
	free(t.differs);
	close(t.dev);
	release_component(&src);
	return r;
}
