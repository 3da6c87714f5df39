// SPDX-License-Identifier: MIT
#include "pack.h"

#include <cstdlib>
#include <unistd.h>

#include "../io.h"

// Turns five input sizes into an image header, then streams the inputs to the places that header
// gives them. pack_header() is the step that checks sizes; the writing functions take lengths and
// offsets from the header as it stands. Both public image writers go through write_inputs(), which
// lays down the header and the table, then copies the inputs in index order, seeking before each.
// The first failure ends the run, and its result code is passed up unchanged.
static int32_t *input_len_field(struct image_header *h, int i)
{
	switch ((enum pack_input)i) {
	case PACK_PREFIX1:
		return &h->prefix_len1;
	case PACK_PREFIX2:
		return &h->prefix_len2;
	case PACK_KIMAGE:
		return &h->kimage_len;
	case PACK_RIMAGE:
		return &h->rimage_len;
	case PACK_CIMAGE:
		return &h->cimage_len;
	}
	abort();	// no caller asks for an input that is none of the five
}

int32_t pack_input_len(const struct image_header *h, int i)
{
	// The cast lets this reader share one switch with pack_header(), which writes through the
	// pointer; here the field is only read.
	return *input_len_field((struct image_header *)h, i);
}

int64_t pack_input_offset(const struct image_header *h, int i)
{
	switch ((enum pack_input)i) {
	case PACK_PREFIX1:
		return IMAGE_PREFIX_AREA_AT;
	case PACK_PREFIX2:
		// The second prefix part starts right where the first ends, so a prefix_len1 of 100 puts
		// it 100 bytes into the prefix area.
		return (int64_t)IMAGE_PREFIX_AREA_AT + h->prefix_len1;
	case PACK_KIMAGE:
		return select_component(h, KIMAGE).offset;
	case PACK_RIMAGE:
		return select_component(h, RIMAGE).offset;
	case PACK_CIMAGE:
		return select_component(h, CIMAGE).offset;
	}
	abort();	// no caller asks for an input that is none of the five
}

int64_t pack_image_size(const struct image_header *h)
{
	struct component c = select_component(h, CIMAGE);

	return c.offset + c.len;
}

int64_t pack_header(struct image_header *h, int32_t word0,
		    const int64_t sizes[PACK_NR_INPUTS])
{
	// Each size is checked before it is narrowed; five of them summed
	// in 64 bits cannot overflow.
	*h = {};
	h->word0 = word0;
	for (int i = 0; i < PACK_NR_INPUTS; i++) {
		if (sizes[i] < 0 || sizes[i] > IMAGE_MAX)
			return -1;
		*input_len_field(h, i) = (int32_t)sizes[i];
	}
	int64_t size = pack_image_size(h);
	// Sizes that each pass the check above can still add up to too much, so the end of the last
	// component is checked as well.
	return size > IMAGE_MAX ? -1 : size;
}

enum pack_result copy_bytes(int in_fd, int out_fd, int64_t len)
{
	return copy_bytes_hashed(in_fd, out_fd, len, nullptr);
}

enum pack_result copy_bytes_hashed(int in_fd, int out_fd, int64_t len,
				   struct manifest_hash *hash)
{
	unsigned char buf[65536];

	while (len > 0) {
		// A len of 150000 is copied as pieces of 65536, 65536 and 18928 bytes; the last is cut so
		// that nothing past len is read.
		size_t want = len < (int64_t)sizeof buf ? (size_t)len : sizeof buf;
		ssize_t got = read_full(in_fd, buf, want);

		if (got < 0)
			return PACK_READ_ERROR;
		if (got > 0 && write_full(out_fd, buf, (size_t)got) != got)
			return PACK_WRITE_ERROR;
		if (hash)
			manifest_hash_update(hash, buf, (size_t)got);
		// The bytes that did arrive are already written and hashed by now, so a short input leaves
		// a partial copy in the output.
		if ((size_t)got < want)
			return PACK_SHORT_INPUT;
		len -= got;
	}
	return PACK_OK;
}

// An input that grew while it was copied would leave its tail out of
// the image: it must be at its end now.
static enum pack_result at_end(int fd)
{
	unsigned char byte;
	ssize_t got = read_full(fd, &byte, 1);

	if (got < 0)
		return PACK_READ_ERROR;
	return got == 0 ? PACK_OK : PACK_LONG_INPUT;
}

static enum pack_result write_at(int fd, int64_t at, const unsigned char *buf, size_t n)
{
	if (lseek(fd, (off_t)at, SEEK_SET) < 0)
		return PACK_SEEK_ERROR;
	return write_full(fd, buf, n) != (ssize_t)n ? PACK_WRITE_ERROR : PACK_OK;
}

static enum pack_result write_words(int out_fd, const struct image_header *h)
{
	unsigned char buf[IMAGE_PREFIX_AREA_AT];
	enum pack_result r;

	// One buffer serves for the header words and then for the table, so the two must have the same
	// size.
	static_assert(IMAGE_TABLE_SIZE == sizeof buf);
	encode_header(h, buf);
	r = write_at(out_fd, 0, buf, sizeof buf);
	if (r != PACK_OK)
		return r;
	encode_table(h, buf);
	return write_at(out_fd, table_offset(h->prefix_len1, h->prefix_len2),
			buf, sizeof buf);
}

// The first prefix file follows the room left for a manifest; a
// component's SHA-256 is taken as it is copied, when hash is given.
static enum pack_result write_input(int out_fd, const struct image_header *h, int i,
				    int in_fd, int32_t manifest_len,
				    struct manifest_hash *hash)
{
	int32_t len = pack_input_len(h, i);
	int64_t at = pack_input_offset(h, i);
	enum pack_result r;

	// prefix_len1 counts the manifest's room too: with 5000 there and a manifest_len of 4096, the
	// file supplies 904 bytes, written 4096 bytes into the area.
	if (i == PACK_PREFIX1) {
		len -= manifest_len;
		at += manifest_len;
	}
	// An absent input is skipped only when its length is 0. An open one of length 0 goes on, so
	// that at_end() notices a file that is no longer empty.
	if (in_fd < 0 && len == 0)
		return PACK_OK;
	if (lseek(out_fd, (off_t)at, SEEK_SET) < 0)
		return PACK_SEEK_ERROR;
	r = copy_bytes_hashed(in_fd, out_fd, len, hash);
	return r == PACK_OK ? at_end(in_fd) : r;
}

static enum pack_result write_inputs(int out_fd, const struct image_header *h,
				     const int in_fds[PACK_NR_INPUTS], int32_t manifest_len,
				     unsigned char (*digests)[MANIFEST_DIGEST_SIZE], int *bad)
{
	enum pack_result r;

	*bad = -1;
	r = write_words(out_fd, h);
	for (int i = 0; r == PACK_OK && i < PACK_NR_INPUTS; i++) {
		struct manifest_hash hash;
		bool component = i >= PACK_KIMAGE && digests;

		manifest_hash_init(&hash);
		r = write_input(out_fd, h, i, in_fds[i], manifest_len,
				component ? &hash : nullptr);
		// A write or seek error belongs to the output and leaves *bad at -1; the other failures
		// are the input's.
		if (r != PACK_OK && r != PACK_WRITE_ERROR && r != PACK_SEEK_ERROR)
			*bad = i;
		// Digests are numbered from the first component: Kimage, input 2, fills slot 0, and
		// Cimage, input 4, fills slot 2.
		if (r == PACK_OK && component)
			manifest_hash_final(&hash, digests[i - PACK_KIMAGE]);
	}
	return r;
}

enum pack_result pack_write(int out_fd, const struct image_header *h,
			    const int in_fds[PACK_NR_INPUTS], int *bad)
{
	return write_inputs(out_fd, h, in_fds, 0, nullptr, bad);
}

enum pack_result pack_write_hashed(int out_fd, const struct image_header *h,
				   const int in_fds[PACK_NR_INPUTS], int32_t manifest_len,
				   unsigned char digests[][MANIFEST_DIGEST_SIZE], int *bad)
{
	return write_inputs(out_fd, h, in_fds, manifest_len, digests, bad);
}

enum pack_result pack_write_at(int out_fd, int64_t at, const unsigned char *buf, size_t n)
{
	return write_at(out_fd, at, buf, n);
}
