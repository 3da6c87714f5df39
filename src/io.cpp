// SPDX-License-Identifier: MIT
#include "io.h"

#include <cerrno>
#include <unistd.h>

enum transfer_kind { IO_READ, IO_PREAD, IO_WRITE };

static ssize_t transfer(enum transfer_kind how, int fd, char *buf, size_t n, off_t at)
{
	switch (how) {
	case IO_READ:
		return read(fd, buf, n);
	case IO_PREAD:
		return pread(fd, buf, n, at);
	case IO_WRITE:
		return write(fd, buf, n);
	}
	errno = EINVAL;
	return -1;
}

// Goes on after an interrupted or partial transfer; stops at an end of
// file (a transfer of 0 bytes) or an error.
static ssize_t transfer_full(enum transfer_kind how, int fd, char *buf, size_t n, off_t at)
{
	size_t done = 0;

	while (done < n) {
		ssize_t got = transfer(how, fd, buf + done, n - done, at + (off_t)done);

		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return -1;
		if (got == 0)
			break;
		done += (size_t)got;
	}
	return (ssize_t)done;
}

ssize_t read_full(int fd, void *buf, size_t n)
{
	return transfer_full(IO_READ, fd, (char *)buf, n, 0);
}

ssize_t pread_full(int fd, void *buf, size_t n, off_t at)
{
	return transfer_full(IO_PREAD, fd, (char *)buf, n, at);
}

// write() only reads the buffer: the cast drops const for the shared loop.
ssize_t write_full(int fd, const void *buf, size_t n)
{
	return transfer_full(IO_WRITE, fd, (char *)buf, n, 0);
}

void print_read_error(FILE *out, const char *name, const char *why)
{
	fprintf(out, "read error on %s: %s", name, why);
}
