// SPDX-License-Identifier: MIT
// The lookup: which MTD device carries a partition's label, as /proc/mtd
// lists them.
#pragma once

#include <cstdio>

// The lookup's line buffer.
constexpr int MTD_LINE_SIZE = 64;

// Device number of the first /proc/mtd device line containing key, or
// -1. Ends the process through fatal() when /proc/mtd cannot be opened.
int find_mtd_index(const char *key);

// The same scan over any listing stream: the first line is a header
// (line -1), every further line is one device, however long it is. The
// number is the N of the matching line's leading "mtdN:" field, or its
// line count when it has none. Keys of MTD_LINE_SIZE bytes or more are
// never found.
int scan_mtd_listing(FILE *listing, const char *key);
