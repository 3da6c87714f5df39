// SPDX-License-Identifier: MIT
#include "image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "io.h"

// Reads, checks and encodes the image layout, and words the refusals. read_image_header() fills
// the lengths, select_component() turns them into an offset and a length, and check_component()
// tests those against the limit and the file's size. install_verdict() joins the last two for an
// open file, and list_verdict() puts the header's own verdict in front. The print functions then
// choose their wording by whether the verdict concerns the read, the header or one component.
const char *const partition_names[NR_PARTITIONS] = {
	"Kimage", "Rimage", "Dimage", "Cimage",
};

int32_t get_le32(const unsigned char *p)
{
	// Each byte is widened to unsigned first, since a byte of 0x80 or more shifted by 24 as an int
	// would reach the sign bit. The bytes ff ff ff ff give -1, and 0c 00 00 00 give 12.
	uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 |
		     (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
	return (int32_t)v;	// two's complement, well defined since C++20
}

void put_le32(unsigned char *p, int32_t v)
{
	uint32_t u = (uint32_t)v;

	p[0] = u & 0xff;
	p[1] = u >> 8 & 0xff;
	p[2] = u >> 16 & 0xff;
	p[3] = u >> 24 & 0xff;
}

int64_t table_offset(int32_t prefix_len1, int32_t prefix_len2)
{
	// Summed in 64 bits, so the lengths can't overflow. Only the sum is judged, so one length may
	// be negative: 20 and -8 give 24, while -20 and 0 give -8 and so -1.
	int64_t at = (int64_t)IMAGE_PREFIX_AREA_AT + prefix_len1 + prefix_len2;

	return at < 0 || at > IMAGE_MAX ? -1 : at;
}

int64_t data_start(const struct image_header *h)
{
	// The same sum plus the table, without the range check, so the lengths should have passed
	// table_offset() first. Prefix lengths of 100 and 20 give 12 + 120 + 12 = 144.
	return (int64_t)IMAGE_PREFIX_AREA_AT + h->prefix_len1 +
	       h->prefix_len2 + IMAGE_TABLE_SIZE;
}

bool partition_of_name(const char *name, enum partition *part)
{
	for (enum partition p : all_partitions) {
		if (strcmp(name, partition_names[p]) == 0) {
			*part = p;
			return true;
		}
	}
	return false;
}

void search_key(enum partition part, char key[SEARCH_KEY_SIZE])
{
	// Six letters, two quotes and the terminating null fill the 9 bytes exactly; a longer
	// partition name would be cut off.
	snprintf(key, SEARCH_KEY_SIZE, "\"%s\"", partition_names[part]);
}

// Dimage has no component of its own: it receives Rimage's bytes.
struct component select_component(const struct image_header *h, enum partition part)
{
	// With data starting at 144, a Kimage of 1000 bytes and a Rimage of 500, the components start
	// at 144, 1144 and 1644. Negative lengths are added as they are, and check_component() sorts
	// them out.
	int64_t at = data_start(h);

	switch (part) {
	case KIMAGE:
		return { at, h->kimage_len };
	case RIMAGE:
	case DIMAGE:
		return { at + h->kimage_len, h->rimage_len };
	case CIMAGE:
		return { at + h->kimage_len + h->rimage_len, h->cimage_len };
	}
	abort();	// no caller asks for a partition that is none of the four
}

enum image_verdict check_component(const struct image_header *h, enum partition part,
				   int64_t image_size)
{
	struct component c = select_component(h, part);

	if (c.len < 0)
		return IMAGE_NEGATIVE_LENGTH;
	// A negative length earlier in the table would pull this component's offset back over bytes
	// that are not its own.
	if ((part != KIMAGE && h->kimage_len < 0) ||
	    (part == CIMAGE && h->rimage_len < 0))
		return IMAGE_AFTER_NEGATIVE;
	if (c.offset < 0 || c.offset + c.len > IMAGE_MAX)
		return IMAGE_PAST_LIMIT;
	// Ending exactly at the end of the file is fine: 56 bytes at 1644 fit an image of 1700 bytes
	// but not one of 1699.
	if (c.offset + c.len > image_size)
		return IMAGE_PAST_END;
	return IMAGE_OK;
}

void encode_header(const struct image_header *h, unsigned char out[12])
{
	put_le32(out, h->word0);
	put_le32(out + 4, h->prefix_len1);
	put_le32(out + 8, h->prefix_len2);
}

void encode_table(const struct image_header *h, unsigned char out[12])
{
	put_le32(out, h->kimage_len);
	put_le32(out + 4, h->rimage_len);
	put_le32(out + 8, h->cimage_len);
}

const char *verdict_text(enum image_verdict verdict)
{
	switch (verdict) {
	case IMAGE_OK:
		return nullptr;
	case IMAGE_SEEK_ERROR:
		return "lseek error";
	case IMAGE_READ_ERROR:
		return "read error";
	case IMAGE_SHORT_HEADER:
		return "too short for its header";
	case IMAGE_SHORT_TABLE:
		return "too short for its length table";
	case IMAGE_NEGATIVE_LENGTH:
		return "has a negative length";
	case IMAGE_AFTER_NEGATIVE:
		return "follows a component of negative length";
	case IMAGE_PAST_LIMIT:
		return "lies beyond the 2 GiB limit";
	case IMAGE_PAST_END:
		return "extends beyond the end of the file";
	}
	abort();	// every verdict has its words above
}

// IMAGE_OK when all n bytes were read, else short (premature end of
// file) or IMAGE_READ_ERROR.
static enum image_verdict read_words(int fd, unsigned char *buf, size_t n,
				     enum image_verdict short_verdict)
{
	ssize_t got = read_full(fd, buf, n);

	if (got < 0)
		return IMAGE_READ_ERROR;
	return (size_t)got == n ? IMAGE_OK : short_verdict;
}

enum image_verdict read_image_header(int fd, struct image_header *h)
{
	unsigned char buf[IMAGE_TABLE_SIZE];
	enum image_verdict r;

	// Starts behind word0, so h->word0 keeps whatever the caller had in it.
	if (lseek(fd, IMAGE_PREFIX_LENS_AT, SEEK_SET) < 0)
		return IMAGE_SEEK_ERROR;
	r = read_words(fd, buf, (size_t)2 * IMAGE_WORD, IMAGE_SHORT_HEADER);
	if (r != IMAGE_OK)
		return r;
	h->prefix_len1 = get_le32(buf);
	h->prefix_len2 = get_le32(buf + 4);

	int64_t at = table_offset(h->prefix_len1, h->prefix_len2);
	// Seeking beyond the end of a file succeeds, so a table that lies out there is caught by the
	// short read that follows.
	if (at < 0 || lseek(fd, (off_t)at, SEEK_SET) < 0)
		return IMAGE_SEEK_ERROR;
	// On failure here h already has its prefix lengths, but its component lengths are not set.
	r = read_words(fd, buf, IMAGE_TABLE_SIZE, IMAGE_SHORT_TABLE);
	if (r != IMAGE_OK)
		return r;
	h->kimage_len = get_le32(buf);
	h->rimage_len = get_le32(buf + 4);
	h->cimage_len = get_le32(buf + 8);
	return IMAGE_OK;
}

enum image_verdict install_verdict(int fd, const struct image_header *h,
				   enum partition part, struct component *c)
{
	*c = select_component(h, part);
	// An empty component is accepted wherever it would lie, even after a negative length, which
	// check_component() would refuse.
	if (c->len == 0)
		return IMAGE_OK;
	// Leaves the file position at the end, so a later read has to seek or give its own offset.
	off_t image_size = lseek(fd, 0, SEEK_END);
	if (image_size < 0)
		return IMAGE_SEEK_ERROR;
	return check_component(h, part, image_size);
}

// How a verdict's refusal reads: the read's error, the header's words,
// or the component's with the partition's name.
enum refusal_form { ON_THE_READ, ON_THE_HEADER, ON_THE_COMPONENT };

static enum refusal_form refusal_form(enum image_verdict verdict)
{
	switch (verdict) {
	case IMAGE_READ_ERROR:
		return ON_THE_READ;
	case IMAGE_OK:	// not a refusal; its words are none
	case IMAGE_SEEK_ERROR:
	case IMAGE_SHORT_HEADER:
	case IMAGE_SHORT_TABLE:
		return ON_THE_HEADER;
	case IMAGE_NEGATIVE_LENGTH:
	case IMAGE_AFTER_NEGATIVE:
	case IMAGE_PAST_LIMIT:
	case IMAGE_PAST_END:
		return ON_THE_COMPONENT;
	}
	// The switch has no default, so a compiler that warns about unhandled enum values points here
	// when a verdict is added.
	abort();	// every verdict has its form above
}

void print_header_refusal(FILE *out, enum image_verdict verdict,
			  const char *image_path, int err)
{
	// err matters for a read error alone; callers save it before they print anything, since output
	// may change errno.
	if (refusal_form(verdict) == ON_THE_READ)
		print_read_error(out, image_path, strerror(err));
	else
		fprintf(out, "bad image %s: %s", image_path, verdict_text(verdict));
}

void print_refusal(FILE *out, enum image_verdict verdict, const char *image_path,
		   enum partition part, int err)
{
	if (refusal_form(verdict) == ON_THE_COMPONENT)
		fprintf(out, "bad image %s: %s %s", image_path, partition_names[part],
			verdict_text(verdict));
	else
		print_header_refusal(out, verdict, image_path, err);
}

void print_image_changed(const char *image_path)
{
	fprintf(stderr, "image %s changed during the install\n", image_path);
}

bool component_still_at(int fd, enum partition part, struct component c)
{
	struct image_header h;

	// The header is read with absolute seeks, so it does not matter where reading the component
	// left the file position.
	if (read_image_header(fd, &h) != IMAGE_OK)
		return false;
	struct component now = select_component(&h, part);
	// Only the resulting place counts: prefix lengths that changed but kept their sum still pass.
	return now.offset == c.offset && now.len == c.len;
}

enum image_verdict list_verdict(int fd, enum image_verdict rc,
				const struct image_header *h, enum partition part,
				struct component *c)
{
	return rc != IMAGE_OK ? rc : install_verdict(fd, h, part, c);
}
