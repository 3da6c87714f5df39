// SPDX-License-Identifier: MIT
#include "verify.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "../keyfile.h"
#include "../signature.h"
#include "fail.h"
#include "files.h"
#include "usage.h"
#include "vouched.h"

// Checks an image against one public key and reports the outcome. cmd_verify() reads the key,
// opens the image with its header and manifest, checks the signature and then the components, and
// prints the summary once all of that has succeeded. The helpers print their own messages on
// failure, so cmd_verify() just passes the status on. It owns the descriptor from
// open_with_manifest() and closes it whether the checks pass or fail.
static int read_public_key(const char *path, struct public_key *k)
{
	char text[KEY_FILE_MAX + 1];
	const char *name = input_name(path);
	int fd = open_input(path);

	if (fd < 0)
		return fail("can't open %s: %s", name, strerror(errno));
	ssize_t n = read_key_text(fd, text);
	if (n < 0)
		return fail_read(name, strerror(errno));
	if (parse_public_key(text, (size_t)n, k) != 0)
		return fail("%s: not a minisign public key", name);
	return 0;
}

static int check_signature(const struct manifest *m, const struct public_key *k,
			   const char *name)
{
	char id[17];
	int slot;

	manifest_key_id_text(k->key_id, id);
	switch (check_signatures(m, k, 1, &slot)) {
	case SIGNATURE_OK:
		return 0;
	case SIGNATURE_NONE:
		return fail("bad image %s: unsigned", name);
	case SIGNATURE_UNKNOWN_KEY:
		return fail("bad image %s: not signed by key %s", name, id);
	case SIGNATURE_BAD:
		return fail("bad image %s: bad signature by key %s", name, id);
	}
	// A result that is none of the four cases counts as a failure, not as a verified image.
	return 1;
}

static void print_verified(const char *name, const struct manifest *m,
			   const struct public_key *k)
{
	char id[17];

	manifest_key_id_text(k->key_id, id);
	printf("Signature and components verified: %s, key %s", name, id);
	// Adds, for example: ; compatible "a", "b", version "1.2", rollback index 3. A manifest
	// without release fields gets the short line.
	if (manifest_has_release(m)) {
		fputs("; compatible ", stdout);
		for (int i = 0; i < m->nr_compatible; i++)
			printf("%s\"%s\"", i ? ", " : "", m->compatible[i].text);
		printf(", version \"%s\", rollback index %" PRIu32, m->version_string.text,
		       m->rollback_index);
	}
	putchar('\n');
}

// The signature first: without it the digests vouch for nothing.
int cmd_verify(const struct options *o)
{
	struct public_key k;
	struct image_header h;
	struct manifest m;
	// The -p option that create uses for prefix files carries the key here; the check for exactly
	// one prefix comes before the path is used.
	const char *key = o->input[PACK_PREFIX1];

	if (o->nr_args != 2 || o->nr_prefixes != 1 || o->out || o->word0_set || o->nr_signs ||
	    o->passphrase_file || has_release_options(o) || o->input[PACK_KIMAGE] ||
	    o->input[PACK_RIMAGE] || o->input[PACK_CIMAGE])
		return usage_error("verify takes -p KEY.pub IMAGE");
	if (read_public_key(key, &k))
		return 1;
	int fd = open_with_manifest(o->args[1], &h, &m);
	if (fd < 0)
		return 1;
	const char *name = input_name(o->args[1]);
	int r = check_signature(&m, &k, name);
	if (r == 0)
		r = check_components(fd, o->args[1], &h, &m);
	close(fd);
	if (r == 0)
		print_verified(name, &m, &k);
	// Output is buffered, so a full disk may show up only at the flush; the command must not
	// report success when its line was lost.
	if (r == 0 && fflush(stdout) != 0)
		return fail("write error on standard output: %s", strerror(errno));
	return r;
}
