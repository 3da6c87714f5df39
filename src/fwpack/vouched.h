// SPDX-License-Identifier: MIT
// What verify and sign both ask of an image: a header fwinstall reads, a
// manifest that parses, and every component matching its SHA-256 in it.
#pragma once

#include "../image.h"
#include "../manifest.h"

// Opens path (open_image_input) and reads its header and manifest: the
// descriptor, or -1 after a message (status 1): can't be opened, a
// stream cut short, a header or manifest fwinstall refuses, no manifest.
int open_with_manifest(const char *path, struct image_header *h, struct manifest *m);

// Checks Kimage, Rimage and Cimage against the manifest, in that order:
// 0, or 1 after a message for the first that lies outside the image,
// can't be read or does not match.
int check_components(int fd, const char *path, const struct image_header *h,
		     const struct manifest *m);
