// SPDX-License-Identifier: MIT
// The run that skips unchanged erase blocks. Before anything is erased
// the image's component and the whole partition are read in one pass
// and the partition judged piece by piece against what it must hold at
// the end; then only the blocks that differ are erased, and written
// where the component reaches into them; then the blocks erased or
// written, and the kept blocks next to them, are read back, so that a
// run ends 0 only when every byte of the partition was found right
// after the last change to it.
#include "skip.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "../fwinstall/fatal.h"
#include "../io.h"
#include "progress.h"

static uint64_t min64(uint64_t a, uint64_t b)
{
	return a < b ? a : b;
}

// The n bytes of the device at at, into src->back: 0, or -1 with the
// error's text in *why.
static int read_device(int dev, const struct image_source *src, uint64_t at,
		       uint32_t n, const char **why)
{
	ssize_t got = pread_full(dev, src->back, n, (off_t)at);

	if (got == (ssize_t)n)
		return 0;
	*why = got < 0 ? strerror(errno) : "short read";
	return -1;
}

void read_and_survey_or_exit(int dev, struct image_source *src, const char *device_path,
			     const unsigned char *sha256, const struct block_geometry *g,
			     unsigned char *differs)
{
	struct component_read r;
	const char *why;

	begin_component_read(src, device_path, sha256, &r);
	for (uint64_t at = 0; at < g->size;) {
		struct judged_piece p = judged_piece_at(g, VERIFY_PIECE, at);
		const unsigned char *want = nullptr;

		if (p.component)
			want = component_piece_or_exit(src, &r, (int64_t)p.at, (int32_t)p.len);
		if (read_device(dev, src, p.at, p.len, &why))
			device_exit(device_path, "can't read the partition at offset %llu: %s\n",
				    (unsigned long long)p.at, why);
		bool final = want ? memcmp(want, src->back, p.len) == 0
				  : first_unerased(src->back, p.len) < 0;
		if (!final)
			mark_differing(g, differs, p.at, p.len);
		at += p.len;
	}
	end_component_read_or_exit(src, &r);
}

// Writes the bytes [at, end) of the component, all inside the piece at
// piece (of n bytes), in 1 KiB steps of the grid, to the device's
// position. An image file's piece is read whole; whether it still holds
// what it held before the erase is the read-back's to find, as it reads
// every block written.
static int copy_span(int dev, const struct image_source *src, uint64_t piece,
		     int32_t n, uint64_t at, uint64_t end, const char *device_path)
{
	const unsigned char *p = src->held ? src->held + piece : src->piece;

	if (!src->held && read_image_at(src, src->piece, n, (int64_t)piece))
		return -1;
	for (uint32_t k; at < end; at += k) {
		k = write_len_at(at, end);
		if (write_piece(dev, p + (at - piece), (int32_t)k, device_path))
			return -1;
	}
	return 0;
}

// Writes the component's bytes of block e, piece by piece.
static int copy_block(int dev, const struct image_source *src,
		      const struct block_extent *e, const char *device_path)
{
	uint64_t end = e->start + e->component;

	if (lseek(dev, (off_t)e->start, SEEK_SET) < 0) {
		fprintf(stderr, "seek error on %s: %s\n", device_path, strerror(errno));
		return -1;
	}
	for (uint64_t at = e->start; at < end;) {
		uint64_t piece = at - at % VERIFY_PIECE;
		int32_t n = (int32_t)min64(VERIFY_PIECE, (uint64_t)src->len - piece);
		uint64_t stop = min64(piece + (uint64_t)n, end);

		if (copy_span(dev, src, piece, n, at, stop, device_path))
			return -1;
		at = stop;
	}
	return 0;
}

enum run_result copy_differing(int dev, const struct image_source *src,
				      const char *device_path,
				      const struct block_geometry *g,
				      const unsigned char *differs, int progress_fd)
{
	uint64_t blocks = block_count(g), done = 0, total = 0;

	for (uint64_t b = 0; b < blocks; b++)
		if (block_action_of(g, differs, b) == BLOCK_ERASE_WRITE)
			total += block_extent_of(g, b).component;
	for (uint64_t b = 0; b < blocks; b++) {
		if (block_action_of(g, differs, b) != BLOCK_ERASE_WRITE)
			continue;
		struct block_extent e = block_extent_of(g, b);
		putchar('.');
		fflush(stdout);
		report_progress(progress_fd, PROGRESS_WRITE, done, total);
		if (copy_block(dev, src, &e, device_path))
			return RUN_FAILED;
		done += e.component;
	}
	report_progress(progress_fd, PROGRESS_WRITE, total, total);
	printf("\n");
	return RUN_OK;
}

// The bytes of the judged pieces the read-back reads.
static uint64_t read_back_total(const struct block_geometry *g, const unsigned char *differs)
{
	uint64_t total = 0;

	for (uint64_t at = 0; at < g->size;) {
		struct judged_piece p = judged_piece_at(g, VERIFY_PIECE, at);

		if (piece_read_back(g, differs, &p))
			total += p.len;
		at += p.len;
	}
	return total;
}

// The component judged as the whole run's read-back judges it, and 0xFF
// after it.
enum run_result verify_partition(int dev, const struct image_source *src,
				 const char *device_path, const struct block_geometry *g,
				 const unsigned char *differs, int progress_fd)
{
	uint64_t done = 0, total = read_back_total(g, differs);
	const char *why;

	for (uint64_t at = 0; at < g->size;) {
		struct judged_piece p = judged_piece_at(g, VERIFY_PIECE, at);

		at += p.len;
		if (!piece_read_back(g, differs, &p))
			continue;
		if (read_device(dev, src, p.at, p.len, &why)) {
			print_verify_error(device_path, p.at, why);
			return RUN_FAILED;
		}
		if (p.component) {
			enum run_result r = judge_piece(src, (int64_t)p.at, (int32_t)p.len,
							device_path);
			if (r != RUN_OK)
				return r;
		} else if (int64_t i = first_unerased(src->back, p.len); i >= 0) {
			print_verify_error(device_path, p.at + (uint64_t)i, "data differs");
			return RUN_FAILED;
		}
		done += p.len;
		report_progress(progress_fd, PROGRESS_VERIFY, done, total);
	}
	if (total == 0)
		report_progress(progress_fd, PROGRESS_VERIFY, 0, 0);
	return RUN_OK;
}
