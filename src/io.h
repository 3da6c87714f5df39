// SPDX-License-Identifier: MIT
// File I/O shared by both tools: whole-buffer reads and writes that go on
// after an interrupted call, and the image header as the installer reads it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

#include "image.h"

// Each returns n, fewer bytes when the file ends (or a write takes
// nothing), or -1 with errno set.
ssize_t read_full(int fd, void *buf, size_t n);
ssize_t pread_full(int fd, void *buf, size_t n, off_t at);
ssize_t write_full(int fd, const void *buf, size_t n);

// Reads prefix_len1, prefix_len2 and the length table (not word0) the
// way the installer does: absolute seeks, then consecutive reads.
// Returns IMAGE_OK or a header verdict; errno is kept for IMAGE_READ_ERROR.
int read_image_header(int fd, struct image_header *h);

// What the installer does with partition part of the image open on fd
// once its header h is read, decided by the calls its main makes, in
// the same order: IMAGE_OK when it writes *c (nothing when c->len is 0),
// else the verdict that refuses it.
int install_verdict(int fd, const struct image_header *h, int part,
		    struct component *c);

// The refusal both tools print for a verdict on image_path, without a
// line feed: "read error on IMAGE: ERROR" (err is the errno of the read),
// "bad image IMAGE: WHY", or "bad image IMAGE: NAME WHY" for a verdict on
// the component of partition part.
void print_refusal(FILE *out, int verdict, const char *image_path, int part,
		   int err);
