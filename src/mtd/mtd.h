// Flash partition access: finding a partition's MTD device by its label,
// and erasing and programming that device.
#pragma once

#include <cstdint>
#include <cstdio>

// Bytes copied per piece, and the lookup's line buffer.
enum { MTD_CHUNK = 1024, MTD_LINE_SIZE = 64 };

// "/dev/mtd/%d" or "/dev/mtd%d" for any int, with its terminator.
enum { MTD_PATH_SIZE = sizeof "/dev/mtd/-2147483648" };

// Device number of the first /proc/mtd device line containing key, or
// -1. Ends the process through fatal() when /proc/mtd cannot be opened.
int find_mtd_index(const char *key);

// The same scan over any listing stream: the first line is a header
// (line -1), every further line is one device, however long it is.
// Keys of MTD_LINE_SIZE bytes or more are never found.
int scan_mtd_listing(FILE *listing, const char *key);

// Erases the whole device mtd_index, then writes len bytes of the image
// from offset to its start and reads them back. Returns 0, or -1 after
// a message; exits with status 1 when the device can't be set up or
// erased.
int write2mtd(int mtd_index, int image_fd, int32_t len,
	      const char *image_path, int32_t offset);

// The copy moves len / 1024 full chunks, then a tail of 0 to 1023 bytes.
struct chunk_plan {
	int32_t chunks;
	int32_t tail;
};
struct chunk_plan plan_chunks(int32_t len);

// Whether the copy prints a dot before full chunk i: once per erase
// block begun, like the erase row.
bool copy_dot_before(int32_t chunk, uint32_t erasesize);
