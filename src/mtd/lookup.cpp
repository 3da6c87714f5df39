// SPDX-License-Identifier: MIT
// The lookup: which MTD device carries a partition's label, as /proc/mtd
// lists them.
#include "lookup.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "../fwinstall/fatal.h"

static const char mtd_listing[] = "/proc/mtd";

int find_mtd_index(const char *key)
{
	FILE *listing = fopen(mtd_listing, "r");

	if (!listing)
		fatal("can't open file %s\n", mtd_listing);
	int index = scan_mtd_listing(listing, key);
	fclose(listing);
	return index;
}

// The line's leading "mtdN:" field, read a character at a time as the
// line streams past: N is 1 to 10 digits and at most INT_MAX.
enum field_state { FIELD_READING, FIELD_FOUND, FIELD_NONE };
struct leading_field {
	enum field_state state;
	int pos;
	int64_t number;
};

static void field_step(struct leading_field *f, int c)
{
	if (f->state != FIELD_READING)
		return;	// settled: pos stops, however long the line is

	int i = f->pos++;
	if (i < 3) {
		if (c != "mtd"[i])
			f->state = FIELD_NONE;
	} else if (c >= '0' && c <= '9' && i < 13) {
		f->number = f->number * 10 + (c - '0');
	} else {
		f->state = c == ':' && i > 3 && f->number <= INT_MAX ? FIELD_FOUND
								     : FIELD_NONE;
	}
}

// What a matching line names: none when it is the header.
static int line_device(const struct leading_field *f, int index)
{
	if (index < 0)
		return -1;
	return f->state == FIELD_FOUND ? (int)f->number : index;
}

// Lines pass through a 64-byte buffer a character at a time. When a line
// fills it, only the last (key length - 1) bytes are kept, enough for a
// key that straddles the cut: a long line still counts as one device. A
// match is settled once the line's leading field is.
int scan_mtd_listing(FILE *listing, const char *key)
{
	char line[MTD_LINE_SIZE];
	size_t keylen = strlen(key), used = 0;
	struct leading_field field = {};
	bool matched = false;
	int index = -1;
	int c;

	if (keylen >= sizeof line)
		return -1;	// no key that long is ever searched for
	if (keylen == 0)
		return -1;	// the header line already holds it
	while ((c = getc(listing)) != EOF) {
		if (c == '\n') {
			if (matched)
				break;
			index++;
			used = 0;
			field = {};
			continue;
		}
		field_step(&field, c);
		if (used == sizeof line) {
			memmove(line, line + used - (keylen - 1), keylen - 1);
			used = keylen - 1;
		}
		line[used++] = (char)c;
		if (used >= keylen && memcmp(line + used - keylen, key, keylen) == 0)
			matched = true;
		if (matched && field.state != FIELD_READING)
			return line_device(&field, index);
	}
	return matched ? line_device(&field, index) : -1;
}
