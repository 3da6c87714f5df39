// SPDX-License-Identifier: MIT
// fwpack list: the layout of an image and what fwinstall does with each
// partition.
#include "fwpack.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "../image.h"
#include "fail.h"

static void print_field(const char *name, bool known, int64_t v)
{
	if (known)
		printf("%-12s %" PRId64 "\n", name, v);
	else
		printf("%-12s -\n", name);
}

static void print_row(const char *name, const struct component *c,
		      const char *why, const char *detail)
{
	char offset[24] = "-", len[16] = "-";

	if (c) {
		snprintf(offset, sizeof offset, "%" PRId64, c->offset);
		snprintf(len, sizeof len, "%" PRId32, c->len);
	}
	printf("%-9s %12s %11s  ", name, offset, len);
	if (why)
		printf("refused: %s%s%s\n", why, detail ? ": " : "", detail ? detail : "");
	else if (!c || c->len == 0)	// c is only left out with a reason
		printf("nothing: zero length\n");
	else
		printf("write %" PRId32 " bytes\n", c->len);
}

// word0 is the first word of the image; fwinstall never reads it.
static void print_word0(int fd)
{
	unsigned char buf[IMAGE_WORD];

	if (pread(fd, buf, sizeof buf, 0) == (ssize_t)sizeof buf)
		printf("%-12s 0x%08" PRIx32 "\n", "word0", (uint32_t)get_le32(buf));
	else
		printf("%-12s -\n", "word0");
}

// The header fields a failed read_image_header() still leaves known.
static void print_header(int fd, enum image_verdict rc, const struct image_header *h)
{
	bool lens = rc == IMAGE_OK || rc == IMAGE_SHORT_TABLE ||
		    (rc == IMAGE_SEEK_ERROR &&
		     table_offset(h->prefix_len1, h->prefix_len2) < 0);
	bool table = lens && rc != IMAGE_SEEK_ERROR;
	struct stat st;
	bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);

	print_word0(fd);
	print_field("prefix_len1", lens, h->prefix_len1);
	print_field("prefix_len2", lens, h->prefix_len2);
	print_field("data_start", table, data_start(h));
	print_field("file_size", sized, sized ? st.st_size : 0);
	printf("%-9s %12s %11s  %s\n", "partition", "offset", "length", "fwinstall");
}

int cmd_list(const struct options *o)
{
	struct image_header h = {};
	int refused = 0;

	if (o->nr_args != 2 || o->out || has_create_options(o))
		return usage_error("list takes IMAGE only");
	int fd = open_input(o->args[1]);
	if (fd < 0)
		return fail("can't open %s: %s", input_name(o->args[1]), strerror(errno));
	enum image_verdict rc = read_image_header(fd, &h);
	const char *detail = rc == IMAGE_READ_ERROR ? strerror(errno) : nullptr;

	print_header(fd, rc, &h);
	for (int part = 0; part < NR_PARTITIONS; part++) {
		struct component c;
		const char *why = verdict_text(list_verdict(fd, rc, &h, part, &c));

		print_row(partition_names[part], rc != IMAGE_OK ? nullptr : &c, why, detail);
		refused |= why != nullptr;
	}
	close(fd);
	// A listing cut short must not pass for a verdict.
	if (fflush(stdout) != 0)
		return fail("write error on standard output: %s", strerror(errno));
	return refused;
}
