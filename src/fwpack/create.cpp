// SPDX-License-Identifier: MIT
// fwpack create: an image from the given files, written through a
// temporary file (or in place to standard output).
#include "create.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sodium.h>

#include "fail.h"
#include "files.h"
#include "output.h"
#include "sign.h"
#include "usage.h"

static int open_inputs(const struct options *o, int fds[PACK_NR_INPUTS],
		       int64_t sizes[PACK_NR_INPUTS])
{
	for (int i = 0; i < PACK_NR_INPUTS; i++) {
		fds[i] = -1;
		sizes[i] = 0;
	}
	for (int i = 0; i < PACK_NR_INPUTS; i++) {
		struct stat st;

		if (!o->input[i])
			continue;
		const char *name = input_name(o->input[i]);
		fds[i] = open_input(o->input[i]);
		if (fds[i] < 0)
			return fail("can't open %s: %s", name, strerror(errno));
		if (fstat(fds[i], &st) < 0)
			return fail("can't stat %s: %s", name, strerror(errno));
		// Only a regular file has a size known before it is read.
		if (!S_ISREG(st.st_mode))
			return fail("%s is not a regular file", name);
		sizes[i] = st.st_size;
	}
	return 0;
}

static void close_inputs(const int fds[PACK_NR_INPUTS])
{
	for (int i = 0; i < PACK_NR_INPUTS; i++)
		if (fds[i] >= 0)
			close(fds[i]);
}

static int pack_failure(enum pack_result r, int bad, const struct options *o)
{
	const char *name = bad < 0 ? output_name(o->out) : input_name(o->input[bad]);

	switch (r) {
	case PACK_READ_ERROR:
		return fail_read(name, strerror(errno));
	case PACK_SHORT_INPUT:
	case PACK_LONG_INPUT:
		return fail("%s changed size while it was copied", name);
	case PACK_WRITE_ERROR:
	case PACK_SEEK_ERROR:
		return fail("write error on %s: %s", name, strerror(errno));
	case PACK_OK:
		return 0;
	}
	abort();	// every result has its message above
}

// A string of the release, checked by the option parser: 1 to
// MANIFEST_STRING_MAX bytes.
static void set_string(struct manifest_string *s, const char *text)
{
	s->len = (int32_t)strlen(text);
	memcpy(s->text, text, (size_t)s->len + 1);
}

// The manifest's version and, in version 2, the release's fields, its
// body encoded: its size is known before the components are copied.
static void start_manifest(const struct options *o, struct manifest *m)
{
	*m = {};
	m->version = MANIFEST_VERSION;
	if (has_release_options(o)) {
		m->version = MANIFEST_RELEASE_VERSION;
		m->rollback_index = o->rollback_index;
		set_string(&m->version_string, o->version_string);
		m->nr_compatible = o->nr_compatible;
		for (int i = 0; i < o->nr_compatible; i++)
			set_string(&m->compatible[i], o->compatible[i]);
	}
	m->nr_signatures = o->nr_signs;
	manifest_encode_body(m);
}

// The components first, their SHA-256 taken as they are copied, then
// the manifest that holds them and each key's signature of its body, at
// the start of the prefix area.
static int write_contents(int fd, const struct options *o, const struct image_header *h,
			  const int fds[PACK_NR_INPUTS], const struct secret_key keys[],
			  struct manifest *m)
{
	unsigned char bytes[MANIFEST_MAX_SIZE];
	int32_t size = manifest_encoded_size(m);
	int bad;

	enum pack_result r = pack_write_hashed(fd, h, fds, size, m->digest, &bad);
	if (r != PACK_OK)
		return pack_failure(r, bad, o);
	m->len[0] = h->kimage_len;
	m->len[1] = h->rimage_len;
	m->len[2] = h->cimage_len;
	manifest_encode_body(m);
	for (int i = 0; i < o->nr_signs; i++)
		sign_manifest(m, &keys[i], &m->sig[i]);
	manifest_encode(m, bytes);
	r = pack_write_at(fd, IMAGE_PREFIX_AREA_AT, bytes, (size_t)size);
	return r == PACK_OK ? 0 : pack_failure(r, -1, o);
}

// An image on standard output is written in place, its manifest last at
// the start of the prefix area: a pipe is refused before anything is
// written (and before a passphrase is asked), not at the end.
static int check_stdout_seeks(void)
{
	if (lseek(STDOUT_FILENO, 0, SEEK_CUR) < 0)
		return fail("standard output can't seek (%s): the manifest is written last, "
			    "in its place; give -o a file",
			    strerror(errno));
	return 0;
}

static int write_image(const struct options *o, const struct image_header *h,
		       const int fds[PACK_NR_INPUTS], const struct secret_key keys[],
		       struct manifest *m)
{
	if (is_stdio(o->out)) {
		// Appending, every write would land at the end, not in its place.
		if (fcntl(STDOUT_FILENO, F_GETFL) & O_APPEND)
			return fail("standard output is open for appending");
		return write_contents(STDOUT_FILENO, o, h, fds, keys, m);
	}
	int fd = open_temp(o->out);
	if (fd < 0)
		return temp_failure(fd, o->out);
	if (write_contents(fd, o, h, fds, keys, m) != 0) {
		discard_temp(fd);
		return 1;
	}
	return commit_temp(fd, o->out);
}

static bool reads_stdin(const struct options *o)
{
	for (int i = 0; i < PACK_NR_INPUTS; i++)
		if (o->input[i] && is_stdio(o->input[i]))
			return true;
	return false;
}

int cmd_create(const struct options *o)
{
	int fds[PACK_NR_INPUTS];
	int64_t sizes[PACK_NR_INPUTS];
	struct image_header h;
	struct secret_key keys[MANIFEST_MAX_SIGNATURES];
	struct manifest m;

	if (o->nr_args != 1)
		return usage_error("create takes no operands");
	if (!o->out)
		return usage_error("create needs -o IMAGE");
	// An image without a component would "install" nothing everywhere.
	if (!o->input[PACK_KIMAGE] && !o->input[PACK_RIMAGE] && !o->input[PACK_CIMAGE])
		return usage_error("create needs a component: -k, -r or -c");
	if (has_release_options(o) &&
	    (o->nr_compatible == 0 || !o->version_string || !o->rollback_index_set))
		return usage_error("--compatible, --version and --rollback-index go together");
	start_manifest(o, &m);
	int r = open_inputs(o, fds, sizes);
	if (r == 0 && is_stdio(o->out))
		r = check_stdout_seeks();
	// The keys before the output is touched: a wrong passphrase leaves
	// the old image in place.
	if (r == 0)
		r = open_signing_keys(o->sign, o->nr_signs, o->passphrase_file, reads_stdin(o), keys);
	if (r == 0)
		r = check_output(o->out, fds, PACK_NR_INPUTS);
	// The manifest opens the prefix area: prefix_len1 counts it.
	sizes[PACK_PREFIX1] += manifest_encoded_size(&m);
	if (r == 0 && pack_header(&h, o->word0, sizes) < 0)
		r = fail("%s would be larger than %" PRId64 " bytes", output_name(o->out),
			 IMAGE_MAX);
	if (r == 0)
		r = write_image(o, &h, fds, keys, &m);
	sodium_memzero(keys, sizeof keys);
	close_inputs(fds);
	return r;
}
