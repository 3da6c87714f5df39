// SPDX-License-Identifier: MIT
#include "progress.h"

#include <cstdio>
#include <unistd.h>

#include "lineout.h"

static const char *phase_word(enum progress_phase phase)
{
	switch (phase) {
	case PROGRESS_ERASE:
		return "erase";
	case PROGRESS_WRITE:
		return "write";
	case PROGRESS_VERIFY:
		return "verify";
	}
	return "?";
}

int progress_line(char *buf, size_t size, enum progress_phase phase,
		  uint64_t done, uint64_t total)
{
	int n = snprintf(buf, size, "%s %llu %llu\n", phase_word(phase),
			 (unsigned long long)done, (unsigned long long)total);

	return n < 0 || (size_t)n >= size ? -1 : n;
}

void report_progress(int fd, enum progress_phase phase, uint64_t done, uint64_t total)
{
	char line[64];
	int n = progress_line(line, sizeof line, phase, done, total);

	if (fd >= 0 && n > 0)
		(void)put_line(fd, line, (size_t)n);
}
