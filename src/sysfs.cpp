// SPDX-License-Identifier: MIT
#include "sysfs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Turns short text files into numbers in two layers. The parsers work on strings and set their
// output only on success; read_number and read_dev fetch the text with read_line first.
bool parse_number_line(const char *s, long long *value)
{
	char *end;

	// strtoll reports overflow through errno and doesn't clear it, so a stale value would refuse a
	// good number.
	errno = 0;
	long long v = strtoll(s, &end, 10);
	if (end == s || errno || (*end != '\0' && strcmp(end, "\n") != 0))
		return false;
	*value = v;
	return true;
}

// A decimal number of digits only, at most UINT_MAX; end is past it.
static bool parse_unsigned(const char *s, unsigned *value, char **end)
{
	if (*s < '0' || *s > '9')
		return false;	// strtoul would take blanks and signs
	errno = 0;
	unsigned long v = strtoul(s, end, 10);
	// With a 64-bit long, 4294967296 passes strtoul and is stopped by UINT_MAX.
	if (errno || v > UINT_MAX)
		return false;
	*value = (unsigned)v;
	return true;
}

bool parse_dev_line(const char *s, dev_t *dev)
{
	unsigned maj, min;
	char *end;

	if (!parse_unsigned(s, &maj, &end) || *end != ':' ||
	    !parse_unsigned(end + 1, &min, &end) ||
	    (*end != '\0' && strcmp(end, "\n") != 0))
		return false;
	*dev = makedev(maj, min);
	return true;
}

int name_number(const char *name, const char *prefix)
{
	size_t n = strlen(prefix);
	long long v;

	// The digit test refuses "mtd-1" and "mtd 1", which strtoll would take; "mtd3ro" fails on its
	// tail.
	if (strncmp(name, prefix, n) != 0 || name[n] < '0' || name[n] > '9' ||
	    !parse_number_line(name + n, &v) || v > INT_MAX)
		return -1;
	return (int)v;
}

bool read_line(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);

	if (fd < 0)
		return false;
	// One byte stays free for the terminator; an empty file counts as failure.
	ssize_t n = read(fd, buf, size - 1);
	close(fd);
	if (n <= 0)
		return false;
	buf[n] = '\0';
	return true;
}

bool read_number(const char *path, long long *value)
{
	char buf[32];

	return read_line(path, buf, sizeof buf) && parse_number_line(buf, value);
}

bool read_dev(const char *path, dev_t *dev)
{
	char buf[32];

	return read_line(path, buf, sizeof buf) && parse_dev_line(buf, dev);
}
