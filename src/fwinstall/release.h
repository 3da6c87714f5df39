// SPDX-License-Identifier: MIT
// What the device accepts, in files of its own root beside the key
// directory: the board's compatible string (one line, matched exactly
// against each of the image's) and the rollback index of the firmware it
// runs (one decimal line; an image must carry one at least as high).
// Either file may be absent: its check then does not apply. They are
// judged before anything is erased, against the manifest's release
// fields, which its signature covers when the device holds keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "../manifest.h"

// The longest file either may be: a string and its line feed.
constexpr int DEVICE_FILE_MAX = MANIFEST_STRING_MAX + 1;

// What the device's files say.
struct device_release {
	const char *compatible_path;
	const char *index_path;
	bool has_compatible;	// the file exists
	char compatible[MANIFEST_STRING_MAX + 1];
	bool has_index;
	uint32_t index;
};

// Parses the n bytes of a compatible file: 0, or -1 when they are not
// one line of 1 to MANIFEST_STRING_MAX printable ASCII characters (the
// line feed may be left out).
int parse_compatible_file(const char *text, size_t n, char out[MANIFEST_STRING_MAX + 1]);

// Parses the n bytes of a rollback-index file: 0, or -1 when they are not
// one line of a decimal number up to 4294967295.
int parse_index_file(const char *text, size_t n, uint32_t *index);

// The image's release against the device's files: mv is MANIFEST_OK or
// MANIFEST_NONE (m then holds nothing).
enum release_verdict {
	RELEASE_OK,
	RELEASE_NO_COMPATIBLE,	// the device has a compatible file, the image no release
	RELEASE_NOT_COMPATIBLE,	// the image does not list the device's string
	RELEASE_NO_INDEX,	// the device has a rollback-index file, the image no release
	RELEASE_INDEX_LOWER,	// the image's index is lower than the device's
};
enum release_verdict check_release(enum manifest_verdict mv, const struct manifest *m,
				   const struct device_release *d);

// Why the image is refused, without a line end: "bad image IMAGE: made
// for "A", "B", not for "X" (FILE)" and the like.
void print_release_refusal(FILE *out, enum release_verdict verdict, const char *image_path,
			   enum manifest_verdict mv, const struct manifest *m,
			   const struct device_release *d);

// Whether --check has a line on the release: the image has one, or the
// device has a file.
bool has_release_line(enum manifest_verdict mv, const struct manifest *m,
		      const struct device_release *d);

// --check's line on it, with its line feed: "NAME: IMAGE: compatible "A",
// version "V", rollback index N; this device: compatible "X", rollback
// index M" (a file the device lacks: "no FILE").
void print_release_line(FILE *out, const char *name, const char *image_path,
			const struct manifest *m, const struct device_release *d);

// Reads the device's two files at the paths d names, each judged by the
// trust rule first. Ends the process with a message (status 1) when one
// can't be trusted, can't be read or does not parse; an absent file is
// left out.
void load_device_release_or_exit(struct device_release *d);
