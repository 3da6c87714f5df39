// SPDX-License-Identifier: MIT
// File I/O shared by both tools: whole-buffer reads and writes that go on
// after an interrupted call.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

// Each returns n, fewer bytes when the file ends (or a write takes
// nothing), or -1 with errno set.
ssize_t read_full(int fd, void *buf, size_t n);
ssize_t pread_full(int fd, void *buf, size_t n, off_t at);
ssize_t write_full(int fd, const void *buf, size_t n);

// "read error on NAME: WHY" on out, without a line feed: every failed
// read of an input, in both tools, says it so.
void print_read_error(FILE *out, const char *name, const char *why);
