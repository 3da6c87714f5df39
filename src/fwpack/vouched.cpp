// SPDX-License-Identifier: MIT
#include "vouched.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "fail.h"
#include "files.h"

// Opens an image for commands that need a manifest, and checks its components against that
// manifest. open_with_manifest() passes the descriptor to its caller on success and closes it on
// each refusal. check_components() leaves the descriptor open and relies on the header and
// manifest read before. Refusals are written in pieces to standard error and finished by
// fail_end().
static int refuse_header(int fd, const char *path, enum image_verdict verdict)
{
	int err = errno;	// fputs may change it

	close(fd);
	fputs("fwpack: ", stderr);
	print_header_refusal(stderr, verdict, path, err);
	return fail_end();
}

int open_with_manifest(const char *path, struct image_header *h, struct manifest *m)
{
	const char *name = input_name(path);
	bool cut_short;
	struct stat st;
	int bad = -1;
	int fd = open_image_input(path, &cut_short);

	if (fd < 0)
		return -1;
	if (cut_short) {
		fail("standard input ended after %lld bytes, shorter than its header says",
		     fstat(fd, &st) == 0 ? (long long)st.st_size : -1LL);
		close(fd);
		return -1;
	}
	enum image_verdict verdict = read_image_header(fd, h);
	if (verdict != IMAGE_OK) {
		refuse_header(fd, name, verdict);
		return -1;
	}
	enum manifest_verdict mv = read_manifest(fd, h, m, &bad);
	// Saved before close(), which may overwrite the errno that the refusal message needs.
	int err = errno;
	if (mv == MANIFEST_OK)
		return fd;
	close(fd);
	if (mv == MANIFEST_NONE) {
		fail("bad image %s: unsigned (no manifest)", name);
		return -1;
	}
	fputs("fwpack: ", stderr);
	print_manifest_refusal(stderr, mv, name, m, bad, err);
	fail_end();
	return -1;
}

int check_components(int fd, const char *path, const struct image_header *h,
		     const struct manifest *m)
{
	const char *name = input_name(path);

	// Dimage is left out because it receives Rimage's bytes, which are hashed already.
	static const enum partition parts[] = { KIMAGE, RIMAGE, CIMAGE };

	for (enum partition part : parts) {
		unsigned char digest[MANIFEST_DIGEST_SIZE];
		struct component c;
		// This has to pass before the hashing: it makes sure that a component with a length above
		// zero lies wholly inside the file.
		enum image_verdict verdict = install_verdict(fd, h, part, &c);

		if (verdict != IMAGE_OK) {
			int err = errno;	// fputs may change it

			fputs("fwpack: ", stderr);
			print_refusal(stderr, verdict, name, part, err);
			return fail_end();
		}
		// Of zero bytes (at any offset, even a negative one), no read.
		if (manifest_hash_file(fd, c.offset, c.len, digest) < 0)
			return fail_read(name, errno ? strerror(errno) : "unexpected end of file");
		// A component of length 0 is compared as well, so its entry has to hold the digest of no
		// bytes.
		if (!manifest_digest_matches(m, manifest_entry(part), digest)) {
			fputs("fwpack: ", stderr);
			print_mismatch(stderr, name, part);
			return fail_end();
		}
	}
	return 0;
}
