// SPDX-License-Identifier: MIT
// fwpack's failure messages: one line on standard error, status 1.
#include "fail.h"

#include <cstdarg>
#include <cstdio>

#include "../io.h"

int fail(const char *fmt, ...)
{
	va_list ap;

	fputs("fwpack: ", stderr);
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	fputc('\n', stderr);
	return 1;
}

int fail_end(void)
{
	fputc('\n', stderr);
	return 1;
}

int fail_read(const char *name, const char *why)
{
	fputs("fwpack: ", stderr);
	print_read_error(stderr, name, why);
	return fail_end();
}
