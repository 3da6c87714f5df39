// SPDX-License-Identifier: MIT
// fwpack extract: the bytes fwinstall writes to a partition, to a file
// (through a temporary file) or to standard output.
#include "extract.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "../image.h"
#include "../manifest.h"
#include "fail.h"
#include "files.h"
#include "output.h"
#include "usage.h"

// The component's digest when the image has a manifest: checked before
// a byte is written, and again over the bytes copied, for an image that
// changes in between.
struct extract_check {
	const struct manifest *m;	// nullptr: no manifest
	enum partition part;
};

static bool copy_matches(const struct extract_check *x, struct manifest_hash *hash)
{
	unsigned char digest[MANIFEST_DIGEST_SIZE];

	if (!x->m)
		return true;
	manifest_hash_final(hash, digest);
	return manifest_digest_matches(x->m, manifest_entry(x->part), digest);
}

static int extract_to(int image_fd, const struct component *c,
		      const char *image_path, const char *out,
		      const struct extract_check *x)
{
	bool to_stdout = !out || strcmp(out, "-") == 0;

	// A component is binary: on a terminal it would be noise, and could
	// change the terminal's settings. The image's own refusal comes first.
	if (to_stdout && isatty(STDOUT_FILENO))
		return fail("standard output is a terminal: give -o OUT or redirect it");
	int fd = to_stdout ? STDOUT_FILENO : open_temp(out);

	if (fd < 0)
		return temp_failure(fd, out);
	struct manifest_hash hash;
	manifest_hash_init(&hash);
	// A zero-length component may sit at a negative offset: no seek.
	enum pack_result r = c->len == 0 ? PACK_OK
		: lseek(image_fd, (off_t)c->offset, SEEK_SET) < 0 ? PACK_READ_ERROR
		: copy_bytes_hashed(image_fd, fd, c->len, &hash);
	bool mismatch = r == PACK_OK && c->len > 0 && !copy_matches(x, &hash);
	if (mismatch) {
		fputs("fwpack: ", stderr);
		print_mismatch(stderr, image_path, x->part);
		fail_end();
		r = PACK_SHORT_INPUT;	// what it is called matters no further
	} else if (r == PACK_READ_ERROR)
		fail_read(image_path, strerror(errno));
	else if (r == PACK_SHORT_INPUT)
		fail("%s changed size while it was copied", image_path);
	else if (r != PACK_OK)
		fail("write error on %s: %s", to_stdout ? "standard output" : out,
		     strerror(errno));
	if (to_stdout)
		return r != PACK_OK;
	if (r != PACK_OK) {
		discard_temp(fd);
		return 1;
	}
	return commit_temp(fd, out);
}

// Refuses (status 1, with the message) a component that the image's
// manifest refuses, or that does not match it; 0 when none does.
static int check_against_manifest(int fd, const char *path, enum partition part,
				  const struct component *c, enum manifest_verdict mv,
				  const struct manifest *m, int bad)
{
	unsigned char digest[MANIFEST_DIGEST_SIZE];

	if (mv == MANIFEST_NONE || (mv == MANIFEST_OK && c->len == 0))
		return 0;
	if (mv == MANIFEST_OK) {
		if (manifest_hash_file(fd, c->offset, c->len, digest) < 0)
			return fail_read(path, errno ? strerror(errno) : "unexpected end of file");
		if (manifest_digest_matches(m, manifest_entry(part), digest))
			return 0;
		fputs("fwpack: ", stderr);
		print_mismatch(stderr, path, part);
		return fail_end();
	}
	int err = errno;	// fputs may change it

	fputs("fwpack: ", stderr);
	print_manifest_refusal(stderr, mv, path, m, bad, err);
	return fail_end();
}

// The component of partition part, if fwinstall would write it: not from
// a stream that broke off.
static int extract_part(int fd, const char *path, bool cut_short, enum partition part,
			const char *out)
{
	struct image_header h;
	struct component c;
	struct manifest m;
	struct stat st;
	int bad = -1;

	if (cut_short)
		return fail("standard input ended after %lld bytes, shorter than its header says",
			    fstat(fd, &st) == 0 ? (long long)st.st_size : -1LL);
	enum image_verdict verdict = read_image_header(fd, &h);

	if (verdict == IMAGE_OK)
		verdict = install_verdict(fd, &h, part, &c);
	if (verdict == IMAGE_OK) {
		enum manifest_verdict mv = read_manifest(fd, &h, &m, &bad);
		struct extract_check x = { mv == MANIFEST_OK ? &m : nullptr, part };

		if (check_against_manifest(fd, path, part, &c, mv, &m, bad))
			return 1;
		return extract_to(fd, &c, path, out, &x);
	}
	int err = errno;	// fputs may change it

	fputs("fwpack: ", stderr);
	print_refusal(stderr, verdict, path, part, err);
	return fail_end();
}

int cmd_extract(const struct options *o)
{
	if (o->nr_args != 3 || has_create_options(o))
		return usage_error("extract takes IMAGE NAME [-o OUT]");
	const char *path = input_name(o->args[1]);
	enum partition part;
	if (!partition_of_name(o->args[2], &part))
		return usage_error_word("unknown partition name", o->args[2],
					": NAME must be Kimage, Rimage, Dimage or Cimage");
	bool cut_short;
	int fd = open_image_input(o->args[1], &cut_short);
	if (fd < 0)
		return 1;
	int r = check_output(o->out, &fd, 1);
	if (r == 0)
		r = extract_part(fd, path, cut_short, part, o->out);
	close(fd);
	return r;
}
