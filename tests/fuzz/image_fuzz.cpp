// SPDX-License-Identifier: MIT
// fwinstall's image reader and component check, and fwpack list's
// verdict, against a plain restatement of the image layout. Whatever the
// bytes, each partition name is refused with a reason, ends the run
// quietly (length 0), or gets a component that lies inside the file,
// after the length table; and list says what fwinstall does.
//
// The fuzz input is the image file itself. word0, which fwinstall never
// reads, steers the run: its low byte picks a name that is none of the
// four, and its upper three bytes add a hole of that many 256-byte units
// at the end of the file, so that images of up to 4 GiB, past the 2 GiB
// limit, cost nothing to make.
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "fuzz.h"
#include "image.h"
#include "fwpack/pack.h"

namespace {

const int64_t limit = 0x7fffffff;	// 2 GiB - 1

const char *const names[] = { "Kimage", "Rimage", "Dimage", "Cimage" };
const char *const non_names[] = { "kimage", "", "Rimage ", "Cimag" };

// The image: the given bytes, then zeros up to length.
struct file {
	const unsigned char *data;
	size_t size;
	int64_t length;
};

unsigned byte_at(const struct file *f, int64_t i)
{
	return i < (int64_t)f->size ? f->data[i] : 0;
}

// The signed 32-bit little-endian word at i, parsed in 64 bits.
int64_t word_at(const struct file *f, int64_t i)
{
	int64_t v = 0;

	for (int b = 3; b >= 0; b--)
		v = v * 256 + byte_at(f, i + b);
	return v < 0x80000000 ? v : v - 0x100000000;
}

// What a run of fwinstall NAME IMAGE comes to, up to the MTD lookup.
enum {
	SHORT_HEADER,	// the file ends inside prefix_len1/2
	BAD_TABLE_AT,	// 12 + P is negative or past the limit
	SHORT_TABLE,	// the file ends inside the length table
	NOT_A_NAME,
	REFUSED,	// the component does not lie inside the image
	QUIET,		// length 0: nothing is written
	WRITES,
	UNEXPECTED,	// a read error, which a memfd never gives
};

const char *const kind_names[] = {
	"short header", "bad table offset", "short table", "not a name",
	"refused", "quiet", "writes", "unexpected",
};

struct outcome {
	int kind;
	const char *why;	// the reason printed, for a refusal
	int64_t offset, len;	// for WRITES
};

struct outcome outcome_of(int kind)
{
	return { kind, nullptr, 0, 0 };
}

// The outcome from the bytes alone, part being -1 for a non-name.
// Dimage is Rimage's entry of the table; a zero length is decided first.
struct outcome model(const struct file *f, int part)
{
	if (f->length < 12)
		return outcome_of(SHORT_HEADER);
	int64_t table = 12 + word_at(f, 4) + word_at(f, 8);
	if (table < 0 || table > limit)
		return outcome_of(BAD_TABLE_AT);
	if (table + 12 > f->length)
		return outcome_of(SHORT_TABLE);
	if (part < 0)
		return outcome_of(NOT_A_NAME);
	int entry = part == 0 ? 0 : part == 3 ? 2 : 1;
	int64_t len = word_at(f, table + 4 * entry);
	if (len == 0)
		return outcome_of(QUIET);
	int64_t at = table + 12;
	for (int i = 0; i < entry; i++) {
		int64_t before = word_at(f, table + 4 * i);
		if (before < 0)
			return outcome_of(REFUSED);
		at += before;
	}
	if (len < 0 || at + len > f->length || at + len > limit)
		return outcome_of(REFUSED);
	return { WRITES, nullptr, at, len };
}

int header_kind(enum image_verdict rc)
{
	switch (rc) {
	case IMAGE_SHORT_HEADER:
		return SHORT_HEADER;
	case IMAGE_SEEK_ERROR:
		return BAD_TABLE_AT;
	case IMAGE_SHORT_TABLE:
		return SHORT_TABLE;
	// A header read of a readable regular file gives none of these.
	case IMAGE_OK:
	case IMAGE_READ_ERROR:
	case IMAGE_NEGATIVE_LENGTH:
	case IMAGE_AFTER_NEGATIVE:
	case IMAGE_PAST_LIMIT:
	case IMAGE_PAST_END:
		return UNEXPECTED;
	}
	return UNEXPECTED;
}

struct outcome verdict_outcome(const char *why, const struct component *c)
{
	if (why)
		return { REFUSED, why, 0, 0 };
	if (c->len == 0)
		return outcome_of(QUIET);
	return { WRITES, nullptr, c->offset, c->len };
}

// fwinstall's main up to the lookup: the library calls it makes, in the
// order it makes them.
struct outcome run_fwinstall(int fd, const char *name)
{
	struct image_header h;
	struct component c;
	enum image_verdict rc = read_image_header(fd, &h);

	if (rc != IMAGE_OK)
		return { header_kind(rc), verdict_text(rc), 0, 0 };
	enum partition part;
	if (!partition_of_name(name, &part))
		return { NOT_A_NAME, "Please enter mtd partition name", 0, 0 };
	return verdict_outcome(verdict_text(install_verdict(fd, &h, part, &c)), &c);
}

// The row fwpack list prints for part, from the header it read once.
struct outcome run_list(int fd, enum image_verdict rc, const struct image_header *h,
			enum partition part)
{
	struct component c;
	const char *why = verdict_text(list_verdict(fd, rc, h, part, &c));

	if (rc != IMAGE_OK)
		return { header_kind(rc), why, 0, 0 };
	return verdict_outcome(why, &c);
}

// The last byte of a component to be written is there to be read.
void check_readable(int fd, const struct file *f, const char *name,
		    const struct outcome *got)
{
	unsigned char b;
	int64_t last = got->offset + got->len - 1;

	if (pread(fd, &b, 1, (off_t)last) != 1 || b != byte_at(f, last))
		fuzz_fail("%s: byte %lld of the component can't be read back",
			  name, (long long)last);
}

void check(int fd, const struct file *f, const char *name, int part,
	   const struct outcome *got)
{
	struct outcome want = model(f, part);

	if (got->kind != want.kind)
		fuzz_fail("%s: %s, the layout says %s", name, kind_names[got->kind],
			  kind_names[want.kind]);
	if (got->kind != QUIET && got->kind != WRITES && (!got->why || !got->why[0]))
		fuzz_fail("%s: refused without a reason", name);
	if (got->kind != WRITES)
		return;
	int64_t data_start = 24 + word_at(f, 4) + word_at(f, 8);
	if (got->len <= 0 || got->offset < data_start ||
	    got->offset + got->len > f->length)
		fuzz_fail("%s: writes %lld bytes at %lld of a %lld-byte file with data from %lld",
			  name, (long long)got->len, (long long)got->offset,
			  (long long)f->length, (long long)data_start);
	if (got->offset != want.offset || got->len != want.len)
		fuzz_fail("%s: writes %lld bytes at %lld, the layout says %lld at %lld",
			  name, (long long)got->len, (long long)got->offset,
			  (long long)want.len, (long long)want.offset);
	check_readable(fd, f, name, got);
}

void agree(const char *name, const struct outcome *installs,
	   const struct outcome *lists)
{
	if (installs->kind != lists->kind)
		fuzz_fail("%s: fwinstall: %s, list: %s", name,
			  kind_names[installs->kind], kind_names[lists->kind]);
	if (installs->why && (!lists->why || strcmp(installs->why, lists->why) != 0))
		fuzz_fail("%s: fwinstall refuses (%s), list shows %s", name,
			  installs->why, lists->why ? lists->why : "no reason");
	if (installs->offset != lists->offset || installs->len != lists->len)
		fuzz_fail("%s: fwinstall and list place the component differently", name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	struct file f = { data, size, (int64_t)size };
	struct image_header h = {};

	if (size >= 4)
		f.length += (int64_t)(data[1] | data[2] << 8 | data[3] << 16) * 256;
	int fd = fuzz_memfd(data, size, f.length);
	const char *non_name = non_names[size > 0 ? data[0] % 4 : 0];
	struct outcome got = run_fwinstall(fd, non_name);

	check(fd, &f, non_name, -1, &got);
	enum image_verdict rc = read_image_header(fd, &h);
	for (enum partition part : all_partitions) {
		struct outcome installs = run_fwinstall(fd, names[part]);
		struct outcome lists = run_list(fd, rc, &h, part);

		check(fd, &f, names[part], part, &installs);
		agree(names[part], &installs, &lists);
	}
	close(fd);
	return 0;
}
