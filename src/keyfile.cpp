// SPDX-License-Identifier: MIT
#include "keyfile.h"

#include <cerrno>
#include <cstring>
#include <sodium.h>
#include <unistd.h>

#include "io.h"

static const char comment_prefix[] = "untrusted comment: ";

// The line that starts at text and its length without the line end; at
// the end of text *next is n.
static size_t line_at(const char *text, size_t n, size_t at, size_t *next)
{
	const char *nl = (const char *)memchr(text + at, '\n', n - at);
	size_t end = nl ? (size_t)(nl - text) : n;

	*next = nl ? end + 1 : n;
	if (end > at && text[end - 1] == '\r')
		end--;
	return end - at;
}

ssize_t read_key_text(int fd, char text[KEY_FILE_MAX + 1])
{
	ssize_t n = read_full(fd, text, KEY_FILE_MAX + 1);
	int e = errno;

	close(fd);
	errno = e;
	return n;
}

int decode_key_file(const char *text, size_t n, unsigned char *blob, size_t size)
{
	const size_t prefix = sizeof comment_prefix - 1;
	size_t second, rest, bin_len;
	const char *end;

	if (n > KEY_FILE_MAX)
		return -1;
	size_t first = line_at(text, n, 0, &second);
	if (first < prefix || memcmp(text, comment_prefix, prefix) != 0 || second == n)
		return -1;
	size_t len = line_at(text, n, second, &rest);
	if (rest != n)	// a key file is those two lines
		return -1;
	if (sodium_base642bin(blob, size, text + second, len, nullptr, &bin_len, &end,
			      sodium_base64_VARIANT_ORIGINAL) != 0 ||
	    end != text + second + len || bin_len != size)
		return -1;
	return 0;
}
