// SPDX-License-Identifier: MIT
// fwpack list: the layout of an image and what fwinstall does with each
// partition.
#include "list.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "../image.h"
#include "../manifest.h"
#include "fail.h"
#include "files.h"
#include "usage.h"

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

// The manifest's version and signature count and, in version 2, what
// the release says of itself.
static void print_manifest_field(enum manifest_verdict mv, const struct manifest *m)
{
	if (mv != MANIFEST_OK)
		return;
	printf("%-12s version %d, %d signature%s\n", "manifest", m->version,
	       m->nr_signatures, m->nr_signatures == 1 ? "" : "s");
	if (!manifest_has_release(m))
		return;
	for (int i = 0; i < m->nr_compatible; i++)
		printf("%-12s \"%s\"\n", "compatible", m->compatible[i].text);
	printf("%-12s \"%s\"\n", "version", m->version_string.text);
	printf("%-12s index %" PRIu32 "\n", "rollback", m->rollback_index);
}

// The header fields a failed read_image_header() still leaves known,
// and the manifest's version when it has one.
static void print_header(int fd, enum image_verdict rc, const struct image_header *h,
			 enum manifest_verdict mv, const struct manifest *m)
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
	print_manifest_field(mv, m);
	printf("%-9s %12s %11s  %s\n", "partition", "offset", "length", "fwinstall");
}

// The manifest's digests and the keys of its signatures.
static void print_manifest(const struct manifest *m)
{
	char hex[2 * MANIFEST_DIGEST_SIZE + 1], id[17];

	for (int e = 0; e < MANIFEST_NR_COMPONENTS; e++) {
		manifest_hex(m->digest[e], MANIFEST_DIGEST_SIZE, hex);
		printf("%-9s sha256 %s\n", manifest_entry_name(e), hex);
	}
	for (int i = 0; i < m->nr_signatures; i++) {
		manifest_key_id_text(m->sig[i].key_id, id);
		printf("%-9s key %s\n", "signature", id);
	}
}

// What each manifest entry's component is worth, found once: Rimage's is
// Dimage's too.
struct entry_check {
	bool done;
	const char *why;	// nullptr when it matches
	int err;
};

// Why a component that fwinstall would write does not match the
// manifest, or nullptr.
static const char *component_against(int fd, const struct manifest *m, enum partition part,
				     const struct component *c, struct entry_check *checks,
				     const char **detail)
{
	struct entry_check *e = &checks[manifest_entry(part)];
	unsigned char digest[MANIFEST_DIGEST_SIZE];

	if (!e->done) {
		e->done = true;
		if (manifest_hash_file(fd, c->offset, c->len, digest) < 0) {
			e->why = "read error";
			e->err = errno;
		} else if (!manifest_digest_matches(m, manifest_entry(part), digest)) {
			e->why = manifest_mismatch_text;
		}
	}
	if (e->why && e->err)
		*detail = strerror(e->err);
	return e->why;
}

int cmd_list(const struct options *o)
{
	struct image_header h = {};
	struct manifest m = {};
	struct entry_check checks[MANIFEST_NR_COMPONENTS] = {};
	char reason[128];
	int refused = 0, bad = -1;

	if (o->nr_args != 2 || o->out || has_create_options(o))
		return usage_error("list takes IMAGE only");
	bool cut_short;
	int fd = open_image_input(o->args[1], &cut_short);
	if (fd < 0)
		return 1;
	enum image_verdict rc = read_image_header(fd, &h);
	const char *detail = rc == IMAGE_READ_ERROR ? strerror(errno) : nullptr;
	enum manifest_verdict mv = rc == IMAGE_OK ? read_manifest(fd, &h, &m, &bad)
						  : MANIFEST_NONE;
	const char *manifest_detail = mv == MANIFEST_READ_ERROR ? strerror(errno) : nullptr;

	manifest_reason(reason, sizeof reason, mv, &m, bad);
	print_header(fd, rc, &h, mv, &m);
	for (enum partition part : all_partitions) {
		struct component c;
		const char *why = verdict_text(list_verdict(fd, rc, &h, part, &c));
		const char *row_detail = detail;

		if (cut_short && rc == IMAGE_OK) {
			// fwinstall refuses every partition of a stream that broke off.
			why = "shorter than its header says";
			row_detail = nullptr;
		} else if (!why && mv != MANIFEST_OK && mv != MANIFEST_NONE) {
			why = reason;
			row_detail = manifest_detail;
		} else if (!why && mv == MANIFEST_OK && c.len > 0) {
			why = component_against(fd, &m, part, &c, checks, &row_detail);
		}
		print_row(partition_names[part], rc != IMAGE_OK ? nullptr : &c, why, row_detail);
		refused |= why != nullptr;
	}
	if (mv == MANIFEST_OK)
		print_manifest(&m);
	close(fd);
	// A listing cut short must not pass for a verdict.
	if (fflush(stdout) != 0)
		return fail("write error on standard output: %s", strerror(errno));
	return refused;
}
