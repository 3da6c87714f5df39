#include "mtd.h"

#include <cstring>

#include "../fatal.h"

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

// Lines pass through a 64-byte buffer a character at a time. When a line
// fills it, only the last (key length - 1) bytes are kept, enough for a
// key that straddles the cut: a long line still counts as one device.
int scan_mtd_listing(FILE *listing, const char *key)
{
	char line[MTD_LINE_SIZE];
	size_t keylen = strlen(key), used = 0;
	int index = -1;
	int c;

	if (keylen >= sizeof line)
		return -1;	// no key that long is ever searched for
	if (keylen == 0)
		return -1;	// the header line already holds it
	while ((c = getc(listing)) != EOF) {
		if (c == '\n') {
			index++;
			used = 0;
			continue;
		}
		if (used == sizeof line) {
			memmove(line, line + used - (keylen - 1), keylen - 1);
			used = keylen - 1;
		}
		line[used++] = (char)c;
		if (used >= keylen && memcmp(line + used - keylen, key, keylen) == 0)
			return index;
	}
	return -1;
}
