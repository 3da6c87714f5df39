// SPDX-License-Identifier: MIT
// The copy room (copy.cpp): the component read before the erase, the
// whole install's copy with its row of dots, and its read-back. The
// heading and the order of the two are the run's (write2mtd.h).
#pragma once

#include <cstdint>

#include "../image.h"
#include "../manifest.h"

// The read-back compares the device with the image in pieces this big.
enum { VERIFY_PIECE = 65536 };

// The copy moves len / 1024 full chunks, then a tail of 0 to 1023 bytes.
struct chunk_plan {
	int32_t chunks;
	int32_t tail;
};
struct chunk_plan plan_chunks(int32_t len);

// Whether the copy prints a dot before full chunk i: once per erase
// block begun, like the erase row.
bool copy_dot_before(int32_t chunk, uint32_t erasesize);

// The component, as the copy and the read-back take it: from the image
// file, piece by piece, the read-back checked against the digests of its
// pieces taken before the erase; or, for an image that is a device (which may share
// flash with the target, so that the erase would change it), from a copy
// held in memory. The copy room's buffers travel with it.
struct image_source {
	int fd;
	const char *path;
	int64_t offset;
	int32_t len;
	enum partition part;	// whose component it is
	unsigned char *held;	// the whole component, or nullptr
	bool keyed;		// the pieces' digests are keyed BLAKE2b, not XXH3
	unsigned char *piece;	// a VERIFY_PIECE of the image: read, copied, read again
	unsigned char *back;	// a VERIFY_PIECE read back from the device
};

struct image_source image_source_of(int image_fd, int32_t len,
				    const char *image_path, int32_t offset,
				    enum partition part);

// Reads the component once before anything is erased: into memory for an
// image that is no regular file, and for a component the manifest vouches
// for (sha256) when the memory room (memroom.h) holds it, else into the
// digests of its pieces: XXH3-64, or with sha256 a BLAKE2b keyed with a
// key of the run's own, so that no one can make a piece that passes for
// another and the flash can hold only the bytes the SHA-256 was taken of;
// then the header again, which must still place the component where it
// was (component_still_at()). With sha256 (the manifest's for the
// component; nullptr: the image has none), the SHA-256 is taken in the
// same pass and a component that does not match it is refused.
// Allocates the buffers of the copy and the read-back first, so that
// none is missing once the erase began. Ends the process (status 1) when
// the component can't be read, does not match or moved.
void read_component_or_exit(struct image_source *src, const char *device_path,
			    const unsigned char *sha256);

// The same read in steps, for the run that reads the device in the same
// pass (skip.h): begin_component_read() allocates the buffers and holds
// the component, or makes the key of its digests, as the whole read does
// (a copy held already is taken as it is); component_piece_or_exit()
// gives the n bytes at byte at of the component, a whole piece, in order
// from the first (in the held copy, or read into src->piece), and takes
// their digest and their share of the SHA-256;
// end_component_read_or_exit() refuses a component that does not match
// sha256 and reads the header again.
struct component_read {
	struct manifest_hash hash;
	const unsigned char *sha256;
};
void begin_component_read(struct image_source *src, const char *device_path,
			  const unsigned char *sha256, struct component_read *r);
const unsigned char *component_piece_or_exit(const struct image_source *src,
					     struct component_read *r, int64_t at, int32_t n);
void end_component_read_or_exit(const struct image_source *src, struct component_read *r);

// Frees what read_component_or_exit() or begin_component_read() allocated.
void release_component(struct image_source *src);

// How the copy and the read-back end.
enum run_result { RUN_OK, RUN_FAILED, RUN_IMAGE_CHANGED };

// What the run that skips unchanged blocks (skip.cpp) shares with the
// copy and the read-back:
// - the read-back's judgement of the whole piece at done that is in
//   src->back, with its messages;
enum run_result judge_piece(const struct image_source *src, int64_t done,
			    int32_t n, const char *device_path);
// - the image's n bytes at byte at of the component, read into buf (-1
//   after a message);
int read_image_at(const struct image_source *src, unsigned char *buf,
		  int32_t n, int64_t at);
// - one write at the device's position (-1 after a message).
int write_piece(int dev, const unsigned char *p, int32_t n, const char *device_path);

// The whole install's copy: the component to the device's current
// position, a dot per erase block begun, one for the tail, then a line
// feed; progress lines to progress_fd (progress.h).
enum run_result copy_component(int dev, const struct image_source *src,
			       const char *device_path, uint32_t erasesize, int progress_fd);
// Its read-back: the component read from the device's start and judged.
enum run_result verify_component(int dev, const struct image_source *src,
				 const char *device_path, int progress_fd);

// "verify error on DEVICE at offset AT: WHY", on standard error: every
// read-back's failure.
void print_verify_error(const char *device_path, uint64_t at, const char *why);
