// SPDX-License-Identifier: MIT
// Shared by the fuzz targets: failing loudly, and files in memory that
// the fd-based reader and writer work on as on any image.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

// A property does not hold: the abort makes libFuzzer keep the input.
[[noreturn]] inline void fuzz_fail(const char *fmt, ...)
	__attribute__((format(printf, 1, 2)));
[[noreturn]] inline void fuzz_fail(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	fputc('\n', stderr);
	abort();
}

// A file holding n bytes, then zeros up to length, positioned at 0. The
// zeros are a hole: a file of 4 GiB costs no memory.
inline int fuzz_memfd(const void *bytes, size_t n, int64_t length)
{
	int fd = memfd_create("fuzz", MFD_CLOEXEC);

	if (fd < 0)
		fuzz_fail("memfd_create: %s", strerror(errno));
	if (n > 0 && write(fd, bytes, n) != (ssize_t)n)
		fuzz_fail("write to memfd: %s", strerror(errno));
	if (length > (int64_t)n && ftruncate(fd, (off_t)length) < 0)
		fuzz_fail("ftruncate memfd: %s", strerror(errno));
	if (lseek(fd, 0, SEEK_SET) != 0)
		fuzz_fail("lseek memfd: %s", strerror(errno));
	return fd;
}
