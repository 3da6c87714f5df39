// SPDX-License-Identifier: MIT
// What an image says for itself, checked before anything is erased: its
// manifest (lengths and SHA-256 of its components), when the device
// holds public keys a signature over it by one of them, and then, when
// the device has the files, that it is for this board and not older than
// the firmware it runs (release.h).
#pragma once

#include "../image.h"
#include "../manifest.h"
#include "../signature.h"
#include "release.h"
#include "trust.h"

// The most keys a key directory may hold.
constexpr int MAX_KEYS = 64;

// What the key directory holds.
enum keydir_verdict {
	KEYDIR_OK,		// *nr keys, maybe none (no directory is none)
	KEYDIR_UNREADABLE,	// errno tells why; *bad names the file, or is empty
	KEYDIR_NOT_A_KEY,	// *bad names the file
	KEYDIR_TOO_MANY,
	KEYDIR_UNTRUSTED,	// *bad names the directory or key file, *why why
	KEYDIR_NO_KEY,		// it has *.pub entries, but none is a key file
};

// Reads every regular file named *.pub (not beginning with a dot) in dir
// as a minisign public key, once the directory and each key file pass the
// trust rule (trust.h) for the user fwinstall runs as: keys that another
// user could have added, changed or taken away are none to rely on. A
// directory that does not exist holds no keys, when nobody else could
// have removed it. bad holds PATH_MAX bytes.
enum keydir_verdict load_keys(const char *dir, struct public_key keys[MAX_KEYS], int *nr,
			      char *bad, struct trust_failure *why);

// What was found, for --check's line.
struct vouch {
	enum manifest_verdict mv;	// MANIFEST_OK or MANIFEST_NONE once checked
	struct manifest m;
	bool is_signed;			// checked against the device's keys
	int slot;			// the signature that verified
	struct device_release device;	// what the device's files say
};

// Where the device keeps what it accepts: the key directory, and the
// compatible and rollback-index files beside it.
struct device_files {
	const char *key_dir;
	const char *compatible;
	const char *rollback_index;
};

// Reads the manifest of the image open on fd and checks it against its
// length table, then, when the key directory holds keys, its signatures,
// then its release's fields against the device's compatible and
// rollback-index files; ends the process with a message (status 1) on
// any refusal. Returns the SHA-256 that partition part's component must
// have, or nullptr for an image without a manifest.
const unsigned char *vouch_or_exit(int fd, const char *image_path,
				   const struct image_header *h, enum partition part,
				   const struct device_files *files, struct vouch *v);

// --check's line on it: the component matches the manifest (and who
// signed it), or the image has none.
void print_vouch(const struct vouch *v, const char *image_path, enum partition part);

// --check's line on the release, when the image has one or the device a
// file: what the image and the device say.
void print_vouch_release(const struct vouch *v, const char *image_path);
