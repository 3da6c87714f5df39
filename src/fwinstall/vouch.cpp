// SPDX-License-Identifier: MIT
#include "vouch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../keyfile.h"
#include "../memfile.h"
#include "fatal.h"


// The length is tested before the ending, so name + n - 4 can't point before the start of a short
// name. "a.pub" passes (n = 5), "a.PUB" fails on its case.
static bool is_key_name(const char *name)
{
	size_t n = strlen(name);

	return name[0] != '.' && n > 4 && strcmp(name + n - 4, ".pub") == 0;
}

// One key file: KEYDIR_OK, or why not.
static enum keydir_verdict load_key(const char *path, struct public_key *k)
{
	char text[KEY_FILE_MAX + 1];
	// With O_NONBLOCK a FIFO opens at once instead of holding up the run until a writer comes.
	int fd = open(path, O_RDONLY | O_NONBLOCK);

	if (fd < 0)
		return KEYDIR_UNREADABLE;
	ssize_t n = read_key_text(fd, text);
	if (n < 0)
		return KEYDIR_UNREADABLE;
	if (parse_public_key(text, (size_t)n, k) != 0)
		return KEYDIR_NOT_A_KEY;
	return KEYDIR_OK;
}

// One *.pub entry: skipped (no regular file: *skipped), judged and loaded.
static enum keydir_verdict load_entry(const char *path, struct public_key keys[MAX_KEYS],
				      int *nr, bool *skipped, struct trust_failure *why)
{
	struct stat st;
	bool absent;

	// One that can't be looked at is read, and so refused for what the
	// read says.
	if (stat(path, &st) == 0) {
		// stat() follows a symbolic link, so one to a regular file is loaded. A directory named
		// x.pub doesn't end the loop, but *skipped stays set for load_keys() to judge at the end.
		if (!S_ISREG(st.st_mode)) {
			*skipped = true;
			return KEYDIR_OK;
		}
		if (check_trust(path, TRUST_FILE, geteuid(), &absent, why) != TRUST_OK)
			return KEYDIR_UNTRUSTED;
	}
	// Tested before a slot is taken, as keys[64] would lie past the array. Skipped entries use
	// none: 64 key files and a directory x.pub pass.
	if (*nr == MAX_KEYS)
		return KEYDIR_TOO_MANY;
	return load_key(path, &keys[(*nr)++]);
}

enum keydir_verdict load_keys(const char *dir, struct public_key keys[MAX_KEYS], int *nr,
			      char *bad, struct trust_failure *why)
{
	enum keydir_verdict r = KEYDIR_OK;
	struct dirent *e;
	bool absent, skipped = false;

	*nr = 0;
	bad[0] = '\0';
	if (check_trust(dir, TRUST_DIRECTORY, geteuid(), &absent, why) != TRUST_OK) {
		snprintf(bad, PATH_MAX, "%s", dir);
		return KEYDIR_UNTRUSTED;
	}
	if (absent)
		return KEYDIR_OK;
	DIR *d = opendir(dir);
	// A directory removed since the check counts as no keys too: having passed, it could be
	// removed only by root or the running user.
	if (!d)
		return errno == ENOENT ? KEYDIR_OK : KEYDIR_UNREADABLE;
	// readdir() returns null both at the end and on an error, and only errno tells them apart, so
	// it is cleared before each call. After a failed entry r ends the loop first, which keeps that
	// entry's errno for the message.
	while (r == KEYDIR_OK && (errno = 0, e = readdir(d))) {
		if (!is_key_name(e->d_name))
			continue;
		snprintf(bad, PATH_MAX, "%s/%s", dir, e->d_name);
		r = load_entry(bad, keys, nr, &skipped, why);
	}
	// bad may still name the last entry, which is not at fault; emptied, it makes
	// load_keys_or_exit() name the directory.
	if (r == KEYDIR_OK && errno) {
		r = KEYDIR_UNREADABLE;
		bad[0] = '\0';
	}
	// closedir() may change errno, which the caller prints for KEYDIR_UNREADABLE.
	int saved = errno;
	closedir(d);
	errno = saved;
	// As KEYDIR_OK with zero keys, this would make check_signatures_or_exit() ask for no
	// signature. Once one key is loaded, skipped entries don't matter.
	if (r == KEYDIR_OK && skipped && *nr == 0)
		r = KEYDIR_NO_KEY;
	if (r == KEYDIR_OK || r == KEYDIR_NO_KEY)
		bad[0] = '\0';
	return r;
}

static void load_keys_or_exit(const char *key_dir, struct public_key keys[MAX_KEYS], int *nr)
{
	char bad[PATH_MAX];
	struct trust_failure why;
	enum keydir_verdict r = load_keys(key_dir, keys, nr, bad, &why);

	switch (r) {
	case KEYDIR_OK:
		return;
	case KEYDIR_UNREADABLE:
		fprintf(stderr, "%s: can't read %s: %s", progname, bad[0] ? bad : key_dir,
			strerror(errno));
		break;
	case KEYDIR_NOT_A_KEY:
		fprintf(stderr, "%s: %s is not a minisign public key", progname, bad);
		break;
	case KEYDIR_TOO_MANY:
		fprintf(stderr, "%s: %s holds more than %d keys", progname, key_dir, MAX_KEYS);
		break;
	case KEYDIR_UNTRUSTED:
		fprintf(stderr, "%s: ", progname);
		print_trust_refusal(stderr, bad, geteuid(), &why);
		break;
	case KEYDIR_NO_KEY:
		fprintf(stderr, "%s: %s holds *.pub entries but no key file", progname, key_dir);
		break;
	}
	end_refusal_exit();
}

static void check_signatures_or_exit(struct vouch *v, const char *image_path,
				     const char *key_dir)
{
	struct public_key keys[MAX_KEYS];
	char id[17];
	int nr;

	load_keys_or_exit(key_dir, keys, &nr);
	// is_signed stays false here even if the image carries signatures, so print_vouch() names no
	// key.
	if (nr == 0)
		return;
	if (v->mv == MANIFEST_NONE) {
		fprintf(stderr, "bad image %s: unsigned (no manifest), and %s holds keys",
			image_path, key_dir);
		end_refusal_exit();
	}
	switch (check_signatures(&v->m, keys, nr, &v->slot)) {
	case SIGNATURE_OK:
		v->is_signed = true;
		return;
	case SIGNATURE_NONE:
		fprintf(stderr, "bad image %s: unsigned, and %s holds keys", image_path, key_dir);
		break;
	case SIGNATURE_UNKNOWN_KEY:
		manifest_key_id_text(v->m.sig[v->slot].key_id, id);
		fprintf(stderr, "bad image %s: signed by unknown key %s, none of %s", image_path,
			id, key_dir);
		break;
	case SIGNATURE_BAD:
		manifest_key_id_text(v->m.sig[v->slot].key_id, id);
		fprintf(stderr, "bad image %s: bad signature by key %s", image_path, id);
		break;
	}
	end_refusal_exit();
}

// After the signatures: with keys, the fields checked are signed ones.
static void check_release_or_exit(struct vouch *v, const char *image_path,
				  const struct device_files *files)
{
	v->device.compatible_path = files->compatible;
	v->device.index_path = files->rollback_index;
	load_device_release_or_exit(&v->device);
	enum release_verdict r = check_release(v->mv, &v->m, &v->device);
	if (r == RELEASE_OK)
		return;
	print_release_refusal(stderr, r, image_path, v->mv, &v->m, &v->device);
	end_refusal_exit();
}

// An image that vouches for its components is whole, or none of it is
// installed: a file shorter than its length table says (a download cut
// short) is refused, whichever component was asked for, as a stream cut
// short is.
static void refuse_cut_image_or_exit(int fd, const char *image_path,
				     const struct image_header *h)
{
	struct stat st;
	const enum partition parts[] = { KIMAGE, RIMAGE, CIMAGE };

	// Only a regular file has a size to compare. If the image ends at 1000, a file of 1000 bytes
	// returns here and one of 999 goes on to the loop.
	if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || image_end(h) < 0 ||
	    st.st_size >= image_end(h))
		return;
	for (enum partition p : parts)
		if (check_component(h, p, st.st_size) == IMAGE_PAST_END) {
			print_refusal(stderr, IMAGE_PAST_END, image_path, p, 0);
			end_refusal_exit();
		}
}

// The manifest is read first, as the later checks use v->mv and v->m. The digest returned points
// into v->m, so *v must outlive its use.
const unsigned char *vouch_or_exit(int fd, const char *image_path,
				   const struct image_header *h, enum partition part,
				   const struct device_files *files, struct vouch *v)
{
	int bad = -1;

	*v = {};
	v->mv = read_manifest(fd, h, &v->m, &bad);
	if (v->mv != MANIFEST_OK && v->mv != MANIFEST_NONE) {
		print_manifest_refusal(stderr, v->mv, image_path, &v->m, bad, errno);
		end_refusal_exit();
	}
	// Comes before the key directory is read, so a cut image is refused as cut, whatever its
	// signatures.
	if (v->mv == MANIFEST_OK)
		refuse_cut_image_or_exit(fd, image_path, h);
	check_signatures_or_exit(v, image_path, files->key_dir);
	check_release_or_exit(v, image_path, files);
	return v->mv == MANIFEST_OK ? v->m.digest[manifest_entry(part)] : nullptr;
}

// Compares nothing itself: the caller must first have checked the component against the digest
// from vouch_or_exit().
void print_vouch(const struct vouch *v, const char *image_path, enum partition part)
{
	const char *name = partition_names[part];
	char id[17];

	if (v->mv != MANIFEST_OK) {
		printf("%s: %s has no manifest: no digest vouches for %s\n", progname,
		       image_path, name);
		return;
	}
	printf("%s: %s matches its SHA-256 in the manifest of %s", progname, name, image_path);
	if (v->is_signed) {
		manifest_key_id_text(v->m.sig[v->slot].key_id, id);
		printf(", signed by key %s", id);
	}
	putchar('\n');
}

// Reads v->device, which check_release_or_exit() fills, so vouch_or_exit() must have run on v.
void print_vouch_release(const struct vouch *v, const char *image_path)
{
	if (has_release_line(v->mv, &v->m, &v->device))
		print_release_line(stdout, progname, image_path, &v->m, &v->device);
}
