// SPDX-License-Identifier: MIT
// The /proc/mtd scanner against a plain model: the result is -1 or, for
// the first line (the header being -1) that holds the key, the N of its
// leading "mtdN:" field or else its number, however long the lines are. Keys run past the scanner's line buffer
// too, which must never be overrun; those are never found.
//
// Input: a key length byte, the key (a NUL in it shortens it), then the
// listing.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz.h"
#include "mtd/lookup.h"

namespace {

enum { MAX_KEY = MTD_LINE_SIZE + 8 };

// N of a line that starts with "mtd", 1 to 10 digits and ':', if N fits
// an int; else -1.
int leading_field(const char *line, size_t len)
{
	size_t i = 3;
	long long n = 0;

	if (len < 4 || memcmp(line, "mtd", 3) != 0)
		return -1;
	while (i < len && i < 13 && line[i] >= '0' && line[i] <= '9')
		n = n * 10 + (line[i++] - '0');
	return i > 3 && i < len && line[i] == ':' && n <= INT_MAX ? (int)n : -1;
}

// Splits the listing at line feeds and searches each line whole.
int model_index(const char *listing, size_t n, const char *key)
{
	size_t keylen = strlen(key);
	int index = -1;

	if (keylen == 0 || keylen >= MTD_LINE_SIZE)
		return -1;
	for (size_t start = 0; start <= n; index++) {
		const char *end = (const char *)memchr(listing + start, '\n', n - start);
		size_t len = end ? (size_t)(end - listing) - start : n - start;

		if (memmem(listing + start, len, key, keylen)) {
			int field = leading_field(listing + start, len);
			return index >= 0 && field >= 0 ? field : index;
		}
		if (!end)
			break;
		start += len + 1;
	}
	return -1;
}

// fmemopen refuses a buffer of 0 bytes.
FILE *open_listing(const char *listing, size_t n)
{
	FILE *f = n ? fmemopen((void *)listing, n, "r") : fopen("/dev/null", "r");

	if (!f)
		fuzz_fail("can't open the listing as a stream");
	return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	if (size < 1)
		return 0;
	size_t keylen = data[0] % (MAX_KEY + 1);
	if (size < 1 + keylen)
		return 0;
	char key[MAX_KEY + 1] = {};
	memcpy(key, data + 1, keylen);
	const char *listing = (const char *)data + 1 + keylen;
	size_t n = size - 1 - keylen;

	FILE *f = open_listing(listing, n);
	int got = scan_mtd_listing(f, key);
	fclose(f);
	int want = model_index(listing, n, key);
	if (got != want)
		fuzz_fail("key of %zu bytes: scan gave %d, model %d", strlen(key), got, want);
	return 0;
}
