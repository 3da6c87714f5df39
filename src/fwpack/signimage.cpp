// SPDX-License-Identifier: MIT
#include "signimage.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fail.h"
#include "files.h"
#include "output.h"
#include "pack.h"
#include "sign.h"
#include "usage.h"
#include "vouched.h"

// Adds signatures to the manifest at the start of an image's prefix area and shifts the rest of
// the image to make room. cmd_sign() turns away options that do not belong, loads the header and
// manifest and hands them to sign_image(). There the checks come first, then the keys are opened,
// then the manifest in memory is signed, and write_output() sends the result to standard output or
// through a temporary file. The manifest's encoded size from before the signing is carried along,
// since write_signed() needs it to find where the old manifest ended.
static bool signed_by(const struct manifest *m, const unsigned char id[MANIFEST_KEY_ID_SIZE])
{
	for (int i = 0; i < m->nr_signatures; i++)
		if (memcmp(m->sig[i].key_id, id, MANIFEST_KEY_ID_SIZE) == 0)
			return true;
	return false;
}

// The new signatures, each by a key that has not signed the manifest yet.
static int add_signatures(struct manifest *m, const struct secret_key keys[], int nr,
			  const char *name)
{
	char id[17];

	for (int i = 0; i < nr; i++) {
		if (signed_by(m, keys[i].key_id)) {
			manifest_key_id_text(keys[i].key_id, id);
			return fail("%s is already signed by key %s", name, id);
		}
		// The count goes up with each signature, so signed_by() sees the new ones too: the same
		// key given twice to --sign is refused on its second turn.
		sign_manifest(m, &keys[i], &m->sig[m->nr_signatures++]);
	}
	return 0;
}

// The header with the first prefix length grown by the new signatures,
// the manifest, then every byte after the old manifest, as it was.
static int write_signed(int in_fd, int out_fd, const struct image_header *h,
			const struct manifest *m, int32_t old_size, int64_t file_size,
			const char *in_name, const char *out_name)
{
	unsigned char head[IMAGE_PREFIX_AREA_AT], bytes[MANIFEST_MAX_SIZE];
	int32_t size = manifest_encoded_size(m);
	struct image_header grown = *h;

	// The manifest opens the prefix area, so the length table and the components all move by the
	// same amount. A manifest growing from 200 to 300 bytes adds 100 to prefix_len1, and
	// prefix_len2 stays.
	grown.prefix_len1 = h->prefix_len1 + (size - old_size);
	encode_header(&grown, head);
	// read_image_header() does not fill word0, so the first four bytes of head are taken from the
	// input file instead of the struct.
	if (pread(in_fd, head, IMAGE_WORD, 0) != IMAGE_WORD)	// word0, as it was
		return fail_read(in_name, strerror(errno));
	manifest_encode(m, bytes);
	enum pack_result r = pack_write_at(out_fd, 0, head, sizeof head);
	if (r == PACK_OK)
		r = pack_write_at(out_fd, IMAGE_PREFIX_AREA_AT, bytes, (size_t)size);
	// The two files part ways here: with manifests of 200 and 300 bytes, reading goes on at 212
	// and writing at 312.
	if (r == PACK_OK && (lseek(in_fd, IMAGE_PREFIX_AREA_AT + old_size, SEEK_SET) < 0 ||
			     lseek(out_fd, IMAGE_PREFIX_AREA_AT + size, SEEK_SET) < 0))
		r = PACK_SEEK_ERROR;
	if (r == PACK_OK)
		r = copy_bytes(in_fd, out_fd, file_size - IMAGE_PREFIX_AREA_AT - old_size);
	if (r == PACK_READ_ERROR)
		return fail_read(in_name, strerror(errno));
	if (r == PACK_SHORT_INPUT || r == PACK_LONG_INPUT)
		return fail("%s changed size while it was copied", in_name);
	if (r != PACK_OK)
		return fail("write error on %s: %s", out_name, strerror(errno));
	return 0;
}

static int write_output(int in_fd, const char *out, const struct image_header *h,
			const struct manifest *m, int32_t old_size, int64_t file_size,
			const char *in_name)
{
	if (is_stdio(out)) {
		// The header, the manifest and the rest go to chosen offsets, but a descriptor in append
		// mode puts each write at the end of the file.
		if (fcntl(STDOUT_FILENO, F_GETFL) & O_APPEND)
			return fail("standard output is open for appending");
		return write_signed(in_fd, STDOUT_FILENO, h, m, old_size, file_size, in_name,
				    output_name(out));
	}
	// The output may be the very image that in_fd is still reading, so it is built in a temporary
	// file and takes its place once complete.
	int fd = open_temp(out);
	if (fd < 0)
		return temp_failure(fd, out);
	if (write_signed(in_fd, fd, h, m, old_size, file_size, in_name, out) != 0) {
		discard_temp(fd);
		return 1;
	}
	return commit_temp(fd, out);
}

// Everything is checked, and the keys opened, before the output is
// touched: a refusal leaves the image as it was.
static int sign_image(int fd, const struct options *o, const struct image_header *h,
		      struct manifest *m, struct secret_key keys[])
{
	const char *path = o->args[1], *name = input_name(path);
	const char *out = o->out ? o->out : path;
	// Must be taken before add_signatures(), which makes the manifest longer.
	int32_t old_size = manifest_encoded_size(m);
	struct stat st;

	// A new signature vouches for the digests in the manifest, so the components have to match
	// them first.
	if (check_components(fd, path, h, m))
		return 1;
	// This also bounds the keys array, which has MANIFEST_MAX_SIGNATURES elements, so it has to
	// come before open_signing_keys() fills it.
	if (m->nr_signatures + o->nr_signs > MANIFEST_MAX_SIGNATURES)
		return fail("%s would carry more than %d signatures", name,
			    MANIFEST_MAX_SIGNATURES);
	if (fstat(fd, &st) < 0)
		return fail("can't stat %s: %s", name, strerror(errno));
	// The size is worked out in 64 bits, one slot for each new signature, before any passphrase is
	// asked for.
	if (st.st_size + (int64_t)o->nr_signs * MANIFEST_SLOT_SIZE > IMAGE_MAX)
		return fail("%s would be larger than %" PRId64 " bytes", output_name(out),
			    IMAGE_MAX);
	if (open_signing_keys(o->sign, o->nr_signs, o->passphrase_file, is_stdio(path), keys))
		return 1;
	if (add_signatures(m, keys, o->nr_signs, name))
		return 1;
	// The image replaced through a temporary file is no input overwritten.
	if (check_output(out, &fd, o->out ? 1 : 0))
		return 1;
	return write_output(fd, out, h, m, old_size, st.st_size, name);
}

int cmd_sign(const struct options *o)
{
	struct secret_key keys[MANIFEST_MAX_SIGNATURES];
	struct image_header h;
	struct manifest m;

	if (o->nr_args != 2 || o->nr_signs == 0 || o->nr_prefixes || o->word0_set ||
	    has_release_options(o) || o->input[PACK_KIMAGE] || o->input[PACK_RIMAGE] ||
	    o->input[PACK_CIMAGE])
		return usage_error("sign takes --sign SECRETKEY... IMAGE [-o OUT]");
	// Without -o the output is the image's own path, and standard input has none to replace.
	if (is_stdio(o->args[1]) && !o->out)
		return usage_error("sign - needs -o OUT");
	int fd = open_with_manifest(o->args[1], &h, &m);
	if (fd < 0)
		return 1;
	int r = sign_image(fd, o, &h, &m, keys);
	// sign_image() has many ways out, and all of them come back here, so the secret keys are wiped
	// on failure too. Unlike a plain memset, sodium_memzero() is not optimized away.
	sodium_memzero(keys, sizeof keys);
	close(fd);
	return r;
}
