// SPDX-License-Identifier: MIT
// Reading the small files of /sys: one line, a number or a device
// number, and directory entries named "PREFIX" and a number.
#pragma once

#include <cstddef>
#include <sys/types.h>

// "123\n" and "31:2\n" as sysfs writes them (the newline may be missing).
bool parse_number_line(const char *s, long long *value);
bool parse_dev_line(const char *s, dev_t *dev);
// The N of a name that is exactly prefix followed by a number, at most
// INT_MAX, or -1.
int name_number(const char *name, const char *prefix);
// The start of a small file (at most size - 1 bytes), or false.
bool read_line(const char *path, char *buf, size_t size);
bool read_number(const char *path, long long *value);
bool read_dev(const char *path, dev_t *dev);
