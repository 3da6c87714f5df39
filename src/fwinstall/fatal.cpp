// SPDX-License-Identifier: MIT
#include "fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Formats a message on standard error and ends the process through exit(), which also flushes
// standard output. The explicit flushes therefore matter for order, not for whether the output
// appears; device_exit() and refuse_exit() put progname first.
const char *progname = "fwinstall";

void fatal(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	// The message comes first, so a pending lengths line follows it.
	fflush(stdout);
	exit(-1);
}

void device_exit(const char *device_path, const char *fmt, ...)
{
	va_list ap;

	fprintf(stderr, "%s: %s: ", progname, device_path);
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	exit(1);
}

void refuse_exit(const char *fmt, ...)
{
	va_list ap;

	fprintf(stderr, "%s: ", progname);
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	exit(1);
}

void end_refusal_exit(void)
{
	fputc('\n', stderr);
	fflush(stdout);
	exit(1);
}
