// SPDX-License-Identifier: MIT
// Writing firmware images. Every position comes from the reader's layout
// functions in image.h, so an image written here is laid out as
// read_image_header() reads it.
#pragma once

#include <cstdint>

#include "../image.h"
#include "../manifest.h"

// The five inputs of an image: the two prefix parts, then the components.
// An input travels as an int index, 0 to PACK_NR_INPUTS - 1.
enum pack_input {
	PACK_PREFIX1,
	PACK_PREFIX2,
	PACK_KIMAGE,
	PACK_RIMAGE,
	PACK_CIMAGE,
};
constexpr int PACK_NR_INPUTS = PACK_CIMAGE + 1;

// Fills h for inputs of the given sizes. Returns the size of the image,
// or -1 when a size is negative or the image would exceed IMAGE_MAX.
int64_t pack_header(struct image_header *h, int32_t word0,
		    const int64_t sizes[PACK_NR_INPUTS]);

// Where input i lies in the image h describes, and how long it is.
int64_t pack_input_offset(const struct image_header *h, int i);
int32_t pack_input_len(const struct image_header *h, int i);

// Size of the image h describes: the end of its last component.
int64_t pack_image_size(const struct image_header *h);

// Results of copy_bytes() and pack_write(); errno is kept for the
// read and write errors.
enum pack_result {
	PACK_OK,
	PACK_READ_ERROR,
	PACK_WRITE_ERROR,
	PACK_SEEK_ERROR,	// on the output
	PACK_SHORT_INPUT,	// an input ended early
	PACK_LONG_INPUT,	// an input has more bytes than its length
};

// Copies exactly len bytes from in_fd's position to out_fd's; the
// hashed one feeds every byte copied to hash too.
enum pack_result copy_bytes(int in_fd, int out_fd, int64_t len);
enum pack_result copy_bytes_hashed(int in_fd, int out_fd, int64_t len,
				   struct manifest_hash *hash);

// Writes the image h describes to the seekable out_fd, each input read
// from in_fds[i]'s position to its end (-1 for an input of length 0).
// On failure *bad is the input at fault, or -1 for the output.
enum pack_result pack_write(int out_fd, const struct image_header *h,
			    const int in_fds[PACK_NR_INPUTS], int *bad);

// pack_write for an image whose prefix area begins with manifest_len
// bytes left for its manifest (prefix_len1 counts them, the first prefix
// file follows them), writing no byte there: the SHA-256 of each
// component, as it was copied, goes to digests (Kimage, Rimage, Cimage).
enum pack_result pack_write_hashed(int out_fd, const struct image_header *h,
				   const int in_fds[PACK_NR_INPUTS], int32_t manifest_len,
				   unsigned char digests[][MANIFEST_DIGEST_SIZE], int *bad);

// Writes n bytes at offset at of out_fd.
enum pack_result pack_write_at(int out_fd, int64_t at, const unsigned char *buf, size_t n);
