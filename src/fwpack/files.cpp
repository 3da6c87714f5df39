// SPDX-License-Identifier: MIT
// The files a fwpack command names: "-" for standard input or output,
// inputs opened without waiting on a FIFO, an image read from standard
// input held in memory, and the checks on the output before anything is
// written to it.
#include "files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../memfile.h"
#include "../stacking.h"
#include "fail.h"

bool is_stdio(const char *path)
{
	return strcmp(path, "-") == 0;
}

const char *input_name(const char *path)
{
	return is_stdio(path) ? "standard input" : path;
}

const char *output_name(const char *path)
{
	return !path || is_stdio(path) ? "standard output" : path;
}

// O_NONBLOCK so that a FIFO without a writer is opened at once instead
// of waiting for one (it is then refused: create takes regular files
// only, and list and extract can't position it); it is cleared right
// after, so every read waits as before.
int open_input(const char *path)
{
	if (is_stdio(path))
		return dup(STDIN_FILENO);
	int fd = open(path, O_RDONLY | O_NONBLOCK);
	if (fd < 0)
		return -1;
	int flags = fcntl(fd, F_GETFL);
	if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
		int e = errno;

		close(fd);
		errno = e;
		return -1;
	}
	return fd;
}

int open_image_input(const char *path, bool *cut_short)
{
	int fd;
	int64_t size;

	*cut_short = false;
	if (!is_stdio(path)) {
		fd = open_input(path);
		if (fd < 0)
			fail("can't open %s: %s", path, strerror(errno));
		return fd;
	}
	switch (hold_stream(STDIN_FILENO, &fd, &size)) {
	case HOLD_OK:
		return fd;
	case HOLD_CUT_SHORT:
		*cut_short = true;
		return fd;
	case HOLD_TERMINAL:
		fail("standard input is a terminal: give an image file or redirect it");
		return -1;
	case HOLD_READ_ERROR:
		fail_read("standard input", strerror(errno));
		return -1;
	case HOLD_NO_MEMORY:
		fail("can't hold standard input in memory: %s", strerror(errno));
		return -1;
	}
	return -1;
}

// Where the output's temporary file and rename go: its directory.
static bool output_dir_on_flash(const char *out)
{
	const char *slash = strrchr(out, '/');
	char dir[PATH_MAX];
	struct stat st;

	snprintf(dir, sizeof dir, "%.*s", slash ? (int)(slash - out + 1) : 1,
		 slash ? out : ".");
	return stat(dir, &st) == 0 && stat_flash_verdict(&st) != NOT_ON_FLASH;
}

// fwpack replaces nothing but a regular file (a directory is left to
// the rename, which refuses it), never one of its own inputs, and never
// writes flash: standard output, written in place, must not be an MTD
// device or lie on MTD flash, nor may the directory of an output file.
int check_output(const char *out, const int in_fds[], int nr_inputs)
{
	const char *name = output_name(out);
	bool to_stdout = !out || is_stdio(out);
	struct stat st, in;

	if (!to_stdout && output_dir_on_flash(out))
		return fail("%s is on MTD flash", name);
	if ((to_stdout ? fstat(STDOUT_FILENO, &st) : stat(out, &st)) < 0)
		return 0;	// a new file
	if (to_stdout) {
		enum flash_verdict v = stat_flash_verdict(&st);
		if (v == MTD_NODE)
			return fail("%s is an MTD device", name);
		if (v == ON_MTD_FLASH)
			return fail("%s is on MTD flash", name);
	}
	if (!to_stdout && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
		return fail("%s is not a regular file", name);
	for (int i = 0; i < nr_inputs; i++)
		if (in_fds[i] >= 0 && fstat(in_fds[i], &in) == 0 &&
		    in.st_dev == st.st_dev && in.st_ino == st.st_ino)
			return fail("%s is also an input", name);
	return 0;
}
