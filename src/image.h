// SPDX-License-Identifier: MIT
// Firmware image layout: header words, prefix area, length table, and up
// to three components. Every integer is 32-bit little-endian, signed.
//
//   0        word0          not read by the installer
//   4        prefix_len1
//   8        prefix_len2
//   12       prefix area    P = prefix_len1 + prefix_len2 bytes
//   12 + P   kimage_len, rimage_len, cimage_len
//   24 + P   Kimage bytes, then Rimage bytes, then Cimage bytes
//
// Also the header reader both tools use, and the verdicts on an image:
// why it is refused, and the words for each refusal.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int IMAGE_WORD = 4;
constexpr int IMAGE_PREFIX_LENS_AT = 4;	// prefix_len1, prefix_len2
constexpr int IMAGE_PREFIX_AREA_AT = 12;
constexpr int IMAGE_TABLE_SIZE = 12;	// kimage_len, rimage_len, cimage_len

// Images, and so every offset in them, stay below 2 GiB.
constexpr int64_t IMAGE_MAX = INT32_MAX;

struct image_header {
	int32_t word0;
	int32_t prefix_len1;
	int32_t prefix_len2;
	int32_t kimage_len;
	int32_t rimage_len;
	int32_t cimage_len;
};

// The four partitions, in the order their names are tried; each indexes
// partition_names.
enum partition { KIMAGE, RIMAGE, DIMAGE, CIMAGE };
constexpr int NR_PARTITIONS = CIMAGE + 1;
constexpr enum partition all_partitions[NR_PARTITIONS] = { KIMAGE, RIMAGE, DIMAGE, CIMAGE };
extern const char *const partition_names[NR_PARTITIONS];

// A search key is the name in double quotes, as /proc/mtd shows labels.
constexpr int SEARCH_KEY_SIZE = 9;

// Where one component lies. The offset is wide so that it is computed
// without overflow; check_component() keeps it to the 32-bit range.
struct component {
	int64_t offset;
	int32_t len;
};

int32_t get_le32(const unsigned char *p);
void put_le32(unsigned char *p, int32_t v);

// Offset of the length table, 12 + P, or -1 when it is negative or does
// not fit a signed 32-bit offset.
int64_t table_offset(int32_t prefix_len1, int32_t prefix_len2);
int64_t data_start(const struct image_header *h);

// The partition of a name (exact, case-sensitive) into *part; false for
// a name that is none of the four.
bool partition_of_name(const char *name, enum partition *part);
void search_key(enum partition part, char key[SEARCH_KEY_SIZE]);
struct component select_component(const struct image_header *h, enum partition part);

// Verdicts on an image: why the installer refuses it, or IMAGE_OK. The
// header ones come from reading the header, the others from where
// the selected component lies.
enum image_verdict {
	IMAGE_OK,
	IMAGE_SEEK_ERROR,	// lseek failed, or 12 + P is out of range
	IMAGE_READ_ERROR,	// errno tells why
	IMAGE_SHORT_HEADER,	// the file ends inside prefix_len1/2
	IMAGE_SHORT_TABLE,	// the file ends inside the length table
	IMAGE_NEGATIVE_LENGTH,
	IMAGE_AFTER_NEGATIVE,	// an earlier component's length is negative
	IMAGE_PAST_LIMIT,	// the component ends beyond IMAGE_MAX
	IMAGE_PAST_END,		// the component ends beyond the file
};

// Why the selected component cannot be installed from an image of
// image_size bytes, or IMAGE_OK when it lies wholly inside the image.
enum image_verdict check_component(const struct image_header *h, enum partition part,
				   int64_t image_size);

// The words for a verdict ("lseek error", "too short for its header",
// "has a negative length", ...), or nullptr for IMAGE_OK.
const char *verdict_text(enum image_verdict verdict);

// Reads prefix_len1, prefix_len2 and the length table (not word0) the
// way the installer does: absolute seeks, then consecutive reads.
// Returns IMAGE_OK or a header verdict; errno is kept for IMAGE_READ_ERROR.
enum image_verdict read_image_header(int fd, struct image_header *h);

// What the installer does with partition part of the image open on fd
// once its header h is read, decided by the calls its main makes, in
// the same order: IMAGE_OK when it writes *c (nothing when c->len is 0),
// else the verdict that refuses it.
enum image_verdict install_verdict(int fd, const struct image_header *h,
				   enum partition part, struct component *c);

// The refusal both tools print for a verdict on image_path, without a
// line feed: "read error on IMAGE: ERROR" (err is the errno of the read),
// "bad image IMAGE: WHY" for a verdict on the header, or "bad image
// IMAGE: NAME WHY" for one on the component of partition part.
void print_refusal(FILE *out, enum image_verdict verdict, const char *image_path,
		   enum partition part, int err);
// The same for a verdict of read_image_header(), before any partition
// is chosen.
void print_header_refusal(FILE *out, enum image_verdict verdict,
			  const char *image_path, int err);

// Whether the header and length table, read again from fd once the
// component at c was read, still place partition part's component there:
// a table rewritten since the run began may have moved it. Unreadable
// counts as moved.
bool component_still_at(int fd, enum partition part, struct component c);

// "image IMAGE changed during the install", on standard error: the bytes
// to install are no longer those the image held when the run began.
void print_image_changed(const char *image_path);

// What fwpack list reports for partition part of the image open on fd,
// once read_image_header() gave rc and *h: the header's verdict when it
// is not IMAGE_OK (*c is then not set), else install_verdict().
enum image_verdict list_verdict(int fd, enum image_verdict rc,
				const struct image_header *h, enum partition part,
				struct component *c);

// The 12 header bytes and the 12 length-table bytes of h.
void encode_header(const struct image_header *h, unsigned char out[12]);
void encode_table(const struct image_header *h, unsigned char out[12]);
